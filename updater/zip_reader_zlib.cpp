/*
 * Reads ZIP archives held in memory, using zlib for inflating and for the CRC-32. The open
 * functions build a reader over borrowed bytes or over file contents it owns, and listed() returns
 * it once list() has walked the central directory. list() refuses unsupported forms and fills two
 * vectors in step. read() takes an index into them, has packed_data() find the packed bytes
 * through the local header, then unpacks them and checks size and CRC.
 */
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <limits>

#include "updater/zip_reader.h"

namespace voxtari::updater {
namespace {

// zlib inflates but does not read archives; this reads the few ZIP forms an
// update archive needs (stored and deflated entries in one piece) and
// refuses the rest by name rather than guess at it.

constexpr const char* kCannotRead = "cannot read the update archive: ";
constexpr uint32_t kLocalHeader = 0x04034b50;
constexpr uint32_t kCentralHeader = 0x02014b50;
constexpr uint32_t kEndOfDirectory = 0x06054b50;
constexpr size_t kLocalHeaderSize = 30;
constexpr size_t kCentralHeaderSize = 46;
constexpr size_t kEndOfDirectorySize = 22;
constexpr uint16_t kEncryptedFlags = 0x0001 | 0x0040;  // traditional and strong encryption
constexpr uint16_t kStored = 0;
constexpr uint16_t kDeflated = 8;

tl::unexpected<std::string> unreadable(std::string_view why) {
  return failure(kCannotRead + std::string(why));
}

// Little-endian fields at an offset the caller has checked.
uint16_t u16(std::span<const std::byte> bytes, size_t at) {
  return static_cast<uint16_t>(std::to_integer<uint16_t>(bytes[at]) |
                               std::to_integer<uint16_t>(bytes[at + 1]) << 8);
}
// Joins two u16 reads, low half first: the bytes 50 4b 03 04 give 0x4b50 and 0x0403, so
// 0x04034b50, which is kLocalHeader.
uint32_t u32(std::span<const std::byte> bytes, size_t at) {
  return static_cast<uint32_t>(u16(bytes, at)) | static_cast<uint32_t>(u16(bytes, at + 2)) << 16;
}

// What read() needs beyond the public name and size, taken from the central directory.
// local_header is an offset from the start of the archive.
struct StoredEntry {
  ZipEntry entry;
  uint16_t method = 0;
  uint32_t crc = 0;
  uint64_t packed_size = 0;
  uint64_t local_header = 0;
};

class ZlibZipReader final : public ZipReader {
 public:
  explicit ZlibZipReader(std::span<const std::byte> bytes) : bytes_(bytes) {}
  explicit ZlibZipReader(std::vector<std::byte> owned) : owned_(std::move(owned)), bytes_(owned_) {}

  Result<void> list();
  const std::vector<ZipEntry>& entries() const override { return entries_; }
  Result<std::vector<std::byte>> read(size_t index) override;

 private:
  Result<std::span<const std::byte>> packed_data(const StoredEntry& stored) const;

  // Must stay declared before bytes_: members are initialized in declaration order, and the second
  // constructor points bytes_ into this vector. It stays empty when the bytes are borrowed.
  std::vector<std::byte> owned_;
  std::span<const std::byte> bytes_;
  std::vector<StoredEntry> stored_;
  std::vector<ZipEntry> entries_;
};

Result<void> ZlibZipReader::list() {
  // The end-of-directory record: the last 22 bytes, or before a comment of
  // at most 65535 bytes.
  if (bytes_.size() < kEndOfDirectorySize) return unreadable("Not a zip archive");
  const size_t lowest =
      bytes_.size() - std::min(bytes_.size(), kEndOfDirectorySize + size_t{0xFFFF});
  // Searches backwards. The signature alone is not enough: the comment length must also reach
  // exactly to the end of the archive. With 100 bytes and a 10-byte comment, end starts at 78 and
  // stops at 68, since 68 + 22 + 10 = 100.
  size_t end = bytes_.size() - kEndOfDirectorySize;
  while (u32(bytes_, end) != kEndOfDirectory ||
         end + kEndOfDirectorySize + u16(bytes_, end + 20) != bytes_.size()) {
    if (end == lowest) return unreadable("Not a zip archive");
    --end;
  }
  const uint16_t this_disk = u16(bytes_, end + 4);
  const uint16_t directory_disk = u16(bytes_, end + 6);
  const uint16_t count_here = u16(bytes_, end + 8);
  const uint16_t count = u16(bytes_, end + 10);
  const uint32_t directory_size = u32(bytes_, end + 12);
  const uint32_t directory_at = u32(bytes_, end + 16);
  if (this_disk != 0 || directory_disk != 0 || count_here != count)
    return unreadable("archives split over several files are not supported");
  // All-ones values mean that the real value is in a ZIP64 record.
  if (count == 0xFFFF || directory_size == 0xFFFFFFFF || directory_at == 0xFFFFFFFF)
    return unreadable("ZIP64 archives are not supported");
  // Adds in 64 bits because the sum of two 32-bit fields could wrap. Once this holds,
  // directory_end is at most end.
  if (uint64_t{directory_at} + directory_size > end)
    return unreadable("the central directory lies outside the archive");

  size_t at = directory_at;
  const size_t directory_end = size_t{directory_at} + directory_size;
  for (uint16_t i = 0; i < count; ++i) {
    if (at + kCentralHeaderSize > directory_end || u32(bytes_, at) != kCentralHeader)
      return unreadable("the central directory is damaged");
    const uint16_t flags = u16(bytes_, at + 8);
    const uint16_t method = u16(bytes_, at + 10);
    const uint32_t crc = u32(bytes_, at + 16);
    const uint32_t packed = u32(bytes_, at + 20);
    const uint32_t size = u32(bytes_, at + 24);
    const uint16_t name_length = u16(bytes_, at + 28);
    const uint16_t extra_length = u16(bytes_, at + 30);
    const uint16_t comment_length = u16(bytes_, at + 32);
    const uint16_t start_disk = u16(bytes_, at + 34);
    const uint32_t local_header = u32(bytes_, at + 42);
    // The variable part can be checked only now that its lengths are known, and must be before the
    // name is copied out. An entry at 1000 with a 9-byte name and no extra field or comment gives
    // 1000 + 46 + 9 = 1055.
    const size_t next = at + kCentralHeaderSize + name_length + extra_length + comment_length;
    if (next > directory_end) return unreadable("the central directory is damaged");
    std::string name(reinterpret_cast<const char*>(bytes_.data()) + at + kCentralHeaderSize,
                     name_length);
    if (name.empty() || name.find('\0') != std::string::npos)
      return unreadable("an entry has no usable name");
    if ((flags & kEncryptedFlags) != 0) return unreadable("the entry `" + name + "` is encrypted");
    if (packed == 0xFFFFFFFF || size == 0xFFFFFFFF || local_header == 0xFFFFFFFF ||
        start_disk == 0xFFFF)
      return unreadable("the entry `" + name + "` is a ZIP64 entry, which is not supported");
    if (method != kStored && method != kDeflated)
      return unreadable("the entry `" + name + "` uses compression method " +
                        std::to_string(method) + ", not stored or deflated");
    // read() copies stored bytes into a buffer of the unpacked size, so it relies on this equality
    // to stay within it.
    if (method == kStored && packed != size)
      return unreadable("the stored entry `" + name + "` gives two different sizes");
    // Copies name, which the next line moves from, so the two pushes must keep this order.
    stored_.push_back({{name, size}, method, crc, packed, local_header});
    entries_.push_back({std::move(name), size});
    at = next;
  }
  return {};
}

// The entry's packed bytes, after its local header, which must agree with
// the central directory on the name and the method.
Result<std::span<const std::byte>> ZlibZipReader::packed_data(const StoredEntry& stored) const {
  const std::string& name = stored.entry.name;
  const uint64_t at = stored.local_header;
  if (at + kLocalHeaderSize > bytes_.size() || u32(bytes_, at) != kLocalHeader)
    return unreadable("the local header of `" + name + "` is missing");
  const uint16_t method = u16(bytes_, at + 8);
  const uint16_t name_length = u16(bytes_, at + 26);
  const uint16_t extra_length = u16(bytes_, at + 28);
  // The local header's extra field can differ in length from the one in the directory, so the
  // offset has to use the local lengths. A header at 0 with a 9-byte name and 28 extra bytes puts
  // the data at 67.
  const uint64_t data_at = at + kLocalHeaderSize + name_length + extra_length;
  // The bounds test has to come first: it ensures that the name bytes compared next lie inside the
  // archive.
  if (data_at > bytes_.size() ||
      std::string_view(reinterpret_cast<const char*>(bytes_.data()) + at + kLocalHeaderSize,
                       name_length) != name ||
      method != stored.method)
    return unreadable("the local header of `" + name + "` disagrees with the central directory");
  // Cannot wrap below zero, as data_at was just found to be at most the archive's size.
  if (stored.packed_size > bytes_.size() - data_at)
    return unreadable("the entry `" + name + "` runs past the end of the archive");
  return bytes_.subspan(data_at, stored.packed_size);
}

Result<std::vector<std::byte>> ZlibZipReader::read(size_t index) {
  const StoredEntry& stored = stored_.at(index);
  const std::string& name = stored.entry.name;
  VOXTARI_TRY(packed, packed_data(stored));
  std::vector<std::byte> content(stored.entry.size);
  if (stored.method == kStored) {
    std::copy(packed->begin(), packed->end(), content.begin());
  } else {
    // Raw deflate (no zlib header), as ZIP stores it.
    z_stream stream{};
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return unreadable("zlib cannot start");
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<std::byte*>(packed->data()));
    stream.avail_in = static_cast<uInt>(packed->size());
    // One spare byte makes a stream that unpacks to more than it said
    // visible instead of silently cut.
    content.resize(content.size() + 1);
    stream.next_out = reinterpret_cast<Bytef*>(content.data());
    // list() refused a size of 0xFFFFFFFF, so even with the spare byte the count fits zlib's
    // 32-bit field.
    stream.avail_out = static_cast<uInt>(content.size());
    // Z_FINISH expects the whole stream to unpack in this one call. For a stated size of 10 the
    // buffer holds 11 bytes: a stream of 11 ends normally and fails the size check below, while a
    // longer one runs out of room and does not reach Z_STREAM_END.
    const int status = inflate(&stream, Z_FINISH);
    const uLong produced = stream.total_out;
    inflateEnd(&stream);
    content.pop_back();
    if (status != Z_STREAM_END)
      return unreadable("the entry `" + name + "` is not a valid deflate stream");
    if (produced != stored.entry.size)
      return unreadable("the entry `" + name + "` unpacks to another size than it says");
  }
  // Covers stored and deflated entries alike, over the unpacked bytes. The inner call returns
  // zlib's starting value.
  const uLong crc = crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(content.data()),
                          static_cast<uInt>(content.size()));
  if (crc != stored.crc) return unreadable("the entry `" + name + "` fails its CRC-32 check");
  return content;
}

Result<std::unique_ptr<ZipReader>> listed(std::unique_ptr<ZlibZipReader> reader) {
  VOXTARI_RETURN_IF_FAILED(reader->list());
  return std::unique_ptr<ZipReader>(std::move(reader));
}

}  // namespace

Result<std::unique_ptr<ZipReader>> ZipReader::open(std::span<const std::byte> bytes) {
  return listed(std::make_unique<ZlibZipReader>(bytes));
}

// The archive is read whole: entries are small enough in an update, and the
// file is the verified download, private to this user.
Result<std::unique_ptr<ZipReader>> ZipReader::open(const std::filesystem::path& file) {
  // Opening at the end lets tellg() give the size; seekg(0) then goes back for the read.
  std::ifstream in(file, std::ios::binary | std::ios::ate);
  if (!in) return unreadable("cannot open the file");
  const auto size = static_cast<size_t>(in.tellg());
  std::vector<std::byte> bytes(size);
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
  // Reading fewer than size bytes also sets the fail state, so a file that shrank in between ends
  // here. An empty file passes, and list() then refuses it as shorter than 22 bytes.
  if (!in) return unreadable("cannot read the file");
  return listed(std::make_unique<ZlibZipReader>(std::move(bytes)));
}

}  // namespace voxtari::updater
