// The minisign keys and signatures of the updater's tests, made by the
// build machine's minisign: wine starts a Linux program from CreateProcessW,
// given its Linux path and Linux paths in its arguments. Only the parts of
// update_server_fake.h that the Windows tests use live here.
#include <windows.h>
// After windows.h, whose types it uses.
#include <wincrypt.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/windows/argument_quoting.h"
#include "platform/windows/wide_text.h"
#include "update_server_fake.h"
#include "updater/minisign_crypto.h"

namespace voxtari::fakes {
namespace {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// The Linux path of a file, from wine's own kernel32 export (not in the
// Windows SDK; wine documents it as returning a HeapAlloc'd UTF-8 path).
std::string unix_path(const std::filesystem::path& path) {
  using UnixFileName = char*(__cdecl*)(const wchar_t*);
  const auto convert = reinterpret_cast<UnixFileName>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (convert == nullptr) throw std::runtime_error("not running under wine");
  char* text = convert(path.c_str());
  if (text == nullptr) throw std::runtime_error("no Linux path for " + path.string());
  std::string result(text);
  ::HeapFree(::GetProcessHeap(), 0, text);
  return result;
}

// Runs the Linux minisign with an argument list. Wine starts a Linux
// program without a process handle to wait on or read a status from, so a
// shell runs it and then writes its status into `status_file` (renamed into
// place whole), which is waited for here.
void run_minisign(const std::filesystem::path& status_file, std::vector<std::string> arguments) {
  std::error_code ignored;
  std::filesystem::remove(status_file, ignored);
  arguments.insert(arguments.begin(),
                   {"/bin/sh", "-c",
                    "/usr/bin/minisign \"$@\" >/dev/null; echo $? >\"$0.part\" && "
                    "mv \"$0.part\" \"$0\"",
                    unix_path(status_file)});
  auto line = platform::windows::command_line(arguments);
  if (!line) throw std::runtime_error(line.error());
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(nullptr, line->data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process))
    throw std::runtime_error("cannot start minisign");
  if (process.hThread != nullptr) ::CloseHandle(process.hThread);
  if (process.hProcess != nullptr) ::CloseHandle(process.hProcess);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!std::filesystem::exists(status_file)) {
    if (std::chrono::steady_clock::now() > deadline)
      throw std::runtime_error("minisign did not finish: " + arguments[4]);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (read_file(status_file) != "0\n") throw std::runtime_error("minisign failed: " + arguments[4]);
}

}  // namespace

MinisignKeys::MinisignKeys() : folder_(make_temp_folder("voxtari-keys")) {
  run_minisign(folder_ / "status", {"-G", "-W", "-p", unix_path(folder_ / "key.pub"), "-s",
                                    unix_path(folder_ / "key.sec")});
}

MinisignKeys::~MinisignKeys() {
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

std::string MinisignKeys::public_key() const {
  return base64(read_file(folder_ / "key.pub"));
}

std::string MinisignKeys::sign(std::string_view data, std::string_view trusted_comment,
                               bool legacy) const {
  const auto file = folder_ / "release.bin";
  const auto signature = folder_ / "release.bin.minisig";
  write_file(file, data);
  std::vector<std::string> arguments = {"-S",
                                        "-s",
                                        unix_path(folder_ / "key.sec"),
                                        "-m",
                                        unix_path(file),
                                        "-x",
                                        unix_path(signature)};
  if (legacy) arguments.push_back("-l");
  if (!trusted_comment.empty()) {
    arguments.push_back("-t");
    arguments.emplace_back(trusted_comment);
  }
  run_minisign(folder_ / "status", arguments);
  return base64(read_file(signature));
}

std::string base64(std::string_view bytes) {
  const auto* data = reinterpret_cast<const BYTE*>(bytes.data());
  const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
  DWORD length = 0;
  if (bytes.empty()) return "";
  if (!::CryptBinaryToStringA(data, static_cast<DWORD>(bytes.size()), flags, nullptr, &length))
    throw std::runtime_error("cannot encode Base64");
  std::string text(length, '\0');
  if (!::CryptBinaryToStringA(data, static_cast<DWORD>(bytes.size()), flags, text.data(), &length))
    throw std::runtime_error("cannot encode Base64");
  text.resize(length);
  return text;
}

std::string unbase64(std::string_view text) {
  const auto bytes = updater::crypto::base64_decode(text, "");
  if (!bytes) throw std::runtime_error("not Base64");
  return std::string(bytes->begin(), bytes->end());
}

std::filesystem::path make_temp_folder(std::string_view prefix) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const auto folder = std::filesystem::temp_directory_path() /
                        (std::string(prefix) + "-" + std::to_string(::GetCurrentProcessId()) + "-" +
                         std::to_string(::GetTickCount64()) + "-" + std::to_string(attempt));
    if (std::filesystem::create_directory(folder)) return folder;
  }
  throw std::runtime_error("cannot make a temporary folder");
}

}  // namespace voxtari::fakes
