#pragma once
// A PulseAudio server of the test's own, so that odd configurations never
// disturb the session's server that other tests share.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "desktop_session.h"

namespace voxtari::test {

class PrivatePulseServer {
 public:
  // `modules`: load-module lines after the native protocol's.
  explicit PrivatePulseServer(const std::vector<std::string>& modules) {
    char templ[] = "/tmp/voxtari-pulse.XXXXXX";
    dir_ = ::mkdtemp(templ);
    std::filesystem::create_directories(dir_ / "run");
    std::filesystem::permissions(dir_ / "run", std::filesystem::perms::owner_all);
    socket_ = (dir_ / "native").string();
    {
      std::ofstream script(dir_ / "server.pa");
      script << "load-module module-native-protocol-unix socket=\"" << socket_
             << "\" auth-anonymous=1\n";
      for (const auto& m : modules) script << m << "\n";
    }
    spawn();
  }

  ~PrivatePulseServer() {
    stop();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  bool ready() const { return ready_; }
  std::string server() const { return "unix:" + socket_; }
  std::filesystem::path dir() const { return dir_; }

  CommandResult pactl(std::vector<std::string> args) const {
    args.insert(args.begin(), {"pactl", "--server=" + server()});
    return run_command(args);
  }

  // The index of the first loaded module called `name`, empty when none is.
  std::string module_index(const std::string& name) const {
    std::istringstream lines(pactl({"list", "short", "modules"}).out);
    for (std::string line; std::getline(lines, line);) {
      const auto tab = line.find('\t');
      if (tab != std::string::npos && line.compare(tab + 1, name.size() + 1, name + "\t") == 0)
        return line.substr(0, tab);
    }
    return {};
  }

  // Kills the server, as a crash would: nothing is cleaned up.
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  // Starts it again on the same socket with the same modules. A pipe source
  // refuses to start while its old FIFO is still there: remove it first.
  bool restart() {
    stop();
    spawn();
    return ready_;
  }

 private:
  void spawn() {
    const std::string home = "HOME=" + dir_.string();
    const std::string runtime = "XDG_RUNTIME_DIR=" + (dir_ / "run").string();
    const std::string path =
        std::string("PATH=") + (std::getenv("PATH") ? std::getenv("PATH") : "");
    std::vector<std::string> argv = {"pulseaudio",
                                     "--system=false",
                                     "-n",
                                     "-F",
                                     (dir_ / "server.pa").string(),
                                     "--daemonize=no",
                                     "--use-pid-file=no",
                                     "--exit-idle-time=-1",
                                     "--disallow-exit",
                                     "--high-priority=no",
                                     "--realtime=no",
                                     "--log-target=stderr"};
    std::vector<std::string> env = {home, runtime, path, "LC_ALL=C"};
    std::vector<char*> args, envs;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    for (auto& e : env) envs.push_back(e.data());
    envs.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string log = (dir_ / "server.log").string();
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (::posix_spawnp(&pid_, "pulseaudio", &actions, nullptr, args.data(), envs.data()) != 0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ready_ = pid_ > 0 && eventually([&] { return pactl({"info"}).status == 0; }, 20s);
  }

  std::filesystem::path dir_;
  std::string socket_;
  pid_t pid_ = -1;
  bool ready_ = false;
};

}  // namespace voxtari::test
