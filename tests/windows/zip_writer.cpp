/*
 * Builds ZIP archives in memory, byte by byte, so that tests can give the headers values that
 * contradict the data. write_zip() makes one pass over the items, adding each local header with
 * its data to the archive and the matching central entry to a separate directory string, which is
 * appended at the end with the closing record. Values set in an item replace the computed ones in
 * the headers only; the content itself changes only through `deflate` and `cut_packed`. make_zip()
 * is the plain route for tests that need a valid archive.
 */
#include "zip_writer.h"

#include <zlib.h>

#include <stdexcept>

#include "zip_maker.h"

namespace voxtari::updater::testing {
namespace {

// ZIP numbers are little-endian, low byte first, whatever the machine: 0x04034b50 written through
// put32() becomes 50 4B 03 04, the "PK" mark.
void put16(std::string& out, uint32_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>((value >> 8) & 0xFF);
}

void put32(std::string& out, uint32_t value) {
  put16(out, value & 0xFFFF);
  put16(out, value >> 16);
}

// Negative window bits make zlib leave out its own header and checksum, since ZIP entries hold the
// bare deflate stream.
std::string raw_deflate(const std::string& content) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK)
    throw std::runtime_error("deflateInit2");
  // deflateBound() gives room for the worst case, so the single deflate() call with Z_FINISH can
  // complete the stream.
  std::string out(deflateBound(&stream, static_cast<uLong>(content.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
  stream.avail_in = static_cast<uInt>(content.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int status = deflate(&stream, Z_FINISH);
  // The length is read and the stream released before the status is checked, so the exception does
  // not leak zlib's state.
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (status != Z_STREAM_END) throw std::runtime_error("deflate");
  return out;
}

}  // namespace

std::string write_zip(const std::vector<ZipItem>& items) {
  std::string archive, directory;
  for (const ZipItem& item : items) {
    std::string packed = item.deflate ? raw_deflate(item.content) : item.content;
    // Cuts at most what is there. The headers below give the shortened size, so the following
    // entries stay readable and only this stream is incomplete.
    packed.resize(packed.size() - std::min(item.cut_packed, packed.size()));
    // 8 is deflate and 0 is stored. A method set by the item changes only the number, not how the
    // data was packed.
    const uint16_t method = item.method.value_or(item.deflate ? 8 : 0);
    const uint32_t crc = item.crc.value_or(
        static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(item.content.data()),
                                    static_cast<uInt>(item.content.size()))));
    const uint32_t size = item.size.value_or(static_cast<uint32_t>(item.content.size()));
    // value_or() returns a temporary here; binding it to a const reference keeps it alive to the
    // end of the loop body.
    const std::string& local_name = item.local_name.value_or(item.name);
    // Taken before the local header is written, because the central entry must point to that
    // header's first byte.
    const auto offset = static_cast<uint32_t>(archive.size());

    put32(archive, 0x04034b50);
    put16(archive, 20);
    put16(archive, item.flags);
    put16(archive, method);
    put16(archive, 0);     // time
    put16(archive, 0x21);  // date: 1980-01-01
    put32(archive, crc);
    put32(archive, static_cast<uint32_t>(packed.size()));
    put32(archive, size);
    put16(archive, static_cast<uint32_t>(local_name.size()));
    put16(archive, 0);
    archive += local_name;
    archive += packed;

    // The central entry repeats the local values but always uses item.name, so an item with
    // local_name set makes the two headers disagree.
    put32(directory, 0x02014b50);
    put16(directory, 20);
    put16(directory, 20);
    put16(directory, item.flags);
    put16(directory, method);
    put16(directory, 0);
    put16(directory, 0x21);
    put32(directory, crc);
    put32(directory, static_cast<uint32_t>(packed.size()));
    put32(directory, size);
    put16(directory, static_cast<uint32_t>(item.name.size()));
    put16(directory, 0);  // extra
    put16(directory, 0);  // comment
    put16(directory, 0);  // disk
    put16(directory, 0);  // internal attributes
    put32(directory, 0);  // external attributes
    put32(directory, offset);
    directory += item.name;
  }
  // Must be read before the directory is appended: it is the offset at which the directory starts.
  const auto directory_at = static_cast<uint32_t>(archive.size());
  archive += directory;
  put32(archive, 0x06054b50);
  put16(archive, 0);
  put16(archive, 0);
  put16(archive, static_cast<uint32_t>(items.size()));
  put16(archive, static_cast<uint32_t>(items.size()));
  put32(archive, static_cast<uint32_t>(directory.size()));
  put32(archive, directory_at);
  put16(archive, 0);
  return archive;
}

// Windows' tests have no libzip: the archives are written here.
std::string make_zip(const std::filesystem::path&,
                     const std::vector<std::pair<std::string, std::string>>& entries) {
  // The folder argument goes unused, as the archive never touches the disk.
  std::vector<ZipItem> items;
  for (const auto& [name, content] : entries) {
    ZipItem item;
    item.name = name;
    item.content = content;
    // A name ending in a slash is a folder entry; deflating its empty content would still give a
    // few bytes, so it is stored.
    item.deflate = !name.ends_with('/');
    items.push_back(std::move(item));
  }
  return write_zip(items);
}

}  // namespace voxtari::updater::testing
