// A model hub on 127.0.0.1 for shell tests and manual runs:
//   voxtari_fake_model_hub --port-file FILE [--fault FILE=NAME]...
// serves the repository acme/whisper-mini (a whisper config, a 200 kB
// weights file as LFS, a tokenizer), writes its endpoint's port to the port
// file once it listens, and runs until it is killed. Faults: not_found,
// unauthorized, wrong_bytes, cut_halfway (once).
#include <csignal>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <thread>

#include "model_hub_fake.h"

namespace {

using voxtari::fakes::HubFault;

volatile std::sig_atomic_t stop = 0;
extern "C" void on_signal(int) {
  stop = 1;
}

std::string weights() {
  std::string bytes(200'000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7919) >> 3);
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  std::string port_file;
  std::map<std::string, std::string> faults;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i], value = argv[i + 1];
    if (flag == "--port-file") {
      port_file = value;
    } else if (flag == "--fault" && value.find('=') != std::string::npos) {
      faults[value.substr(0, value.find('='))] = value.substr(value.find('=') + 1);
    } else {
      std::cerr << "unknown argument " << flag << "\n";
      return 2;
    }
  }
  if (port_file.empty()) {
    std::cerr << "usage: voxtari_fake_model_hub --port-file FILE [--fault FILE=NAME]...\n";
    return 2;
  }
  const std::map<std::string, std::pair<HubFault, int>> names = {
      {"not_found", {HubFault::kNotFound, -1}},
      {"unauthorized", {HubFault::kUnauthorized, -1}},
      {"wrong_bytes", {HubFault::kWrongBytes, -1}},
      {"cut_halfway", {HubFault::kCutHalfway, 1}}};
  voxtari::fakes::ModelHubFake hub;
  const std::string repo = "acme/whisper-mini";
  hub.add_file(repo, "config.json", R"({"model_type": "whisper"})", false);
  hub.add_file(repo, "generation_config.json", R"({"decoder_start_token_id": 1})", false);
  hub.add_file(repo, "model.safetensors", weights(), true);
  hub.add_file(repo, "tokenizer.json", R"({"model": {}})", false);
  for (const auto& [file, name] : faults) {
    const auto found = names.find(name);
    if (found == names.end()) {
      std::cerr << "unknown fault " << name << "\n";
      return 2;
    }
    hub.set_fault(file, found->second.first, found->second.second);
  }
  std::signal(SIGTERM, on_signal);
  std::signal(SIGINT, on_signal);
  {
    const std::string endpoint = hub.endpoint();
    std::ofstream out(port_file + ".part");
    out << endpoint.substr(endpoint.rfind(':') + 1) << "\n";
  }
  std::rename((port_file + ".part").c_str(), port_file.c_str());
  while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return 0;
}
