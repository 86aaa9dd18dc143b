// SPDX-License-Identifier: MIT
#include "program.hpp"

#include <iconv.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>

namespace e2e {

// Gives nullopt with the reason in why_not when the program cannot be tested. For the Windows
// build, the runner goes into runner_, which command() puts before the path. The Wine variables
// are set for this whole test process, so every later child inherits them.
std::optional<program> program::find(const char* path, std::string& why_not) {
  program result;
  result.path_ = std::filesystem::absolute(path).string();
  result.windows_ = std::string_view(E2E_PLATFORM) == "windows";
  if (const std::string runner = E2E_RUNNER; result.windows_) {
    if (runner.empty()) {
      why_not =
          "Wine was not found when the build was configured (apt-get install wine64), so the .exe "
          "files cannot be tested";
      return std::nullopt;
    }
    if (access(runner.c_str(), X_OK) != 0) {
      why_not = "cannot run " + runner +
                " (is Wine installed? apt-get install wine64), so the .exe files cannot be tested";
      return std::nullopt;
    }
    result.runner_.push_back(runner);
    setenv("WINEDEBUG", "-all", 1);
    setenv("WINEPREFIX", E2E_WINEPREFIX, 1);
  }
  if (access(result.path_.c_str(), R_OK) != 0) {
    why_not = "no program at " + result.path_ + ": build it first";
    return std::nullopt;
  }
  return result;
}

std::string program::invocation_name() const {
  if (!windows_) return path_;
  // Wine hands the program the Windows name of the .exe on drive Z:.
  std::string name = "Z:" + path_;
  for (auto& c : name)
    if (c == '/') c = '\\';
  return name;
}

// The expected console text gets crlf line ends only for the Windows build.
std::string program::console(std::string_view text) const {
  return windows_ ? crlf(text) : std::string(text);
}

// \r goes before every \n, even one that already has it: "a\r\n" becomes "a\r\r\n".
std::string crlf(std::string_view text) {
  std::string result;
  for (const char c : text) {
    if (c == '\n') result += '\r';
    result += c;
  }
  return result;
}

// argv is taken by value and returned with args appended, so calls nest, as in command().
std::vector<std::string> with_args(std::vector<std::string> argv,
                                   const std::vector<std::string>& args) {
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// The shell types key_line, then waits until the program's output file holds "T/N". It checks at
// most 1200 times, 0.05 s apart, about a minute. Then it runs the meanwhile code and types T. The
// output is printed after the program ends, and the script exits with the program's status.
// key_line sits inside single quotes.
std::vector<std::string> answered_after_the_question(const std::string& key_line,
                                                     const std::string& meanwhile,
                                                     const std::vector<std::string>& command) {
  // The program's output goes to a file the typing side can look into, and
  // is handed on when the program ends.
  const std::string script =
      "shown=$(mktemp) || exit 125\n"
      "trap 'rm -f \"$shown\"' EXIT\n"
      "(printf '%s\\n' '" +
      key_line +
      "'\n"
      " for _ in $(seq 1200); do grep -q 'T/N' \"$shown\" && break; sleep 0.05; done\n"
      " " +
      meanwhile +
      "\n"
      " printf 'T\\n') | \"$@\" >\"$shown\"\n"
      "status=$?\n"
      "cat \"$shown\"\n"
      "exit $status\n";
  // "sh" fills $0, so the words of command become "$@".
  return with_args({"/bin/sh", "-c", script, "sh"}, command);
}

// runner_ is empty on Linux, so the command is just the path followed by args.
std::vector<std::string> program::command(const std::vector<std::string>& args) const {
  return with_args(with_args(runner_, {path_}), args);
}

// The copy sits in a folder every user can enter, so a run under setpriv as uid 65534 can reach
// it.
std::vector<std::string> program::command_for_any_user(const std::vector<std::string>& args) const {
  return with_args(with_args(runner_, {reachable_copy(path_).string()}), args);
}

process_result program::run(const std::vector<std::string>& args, std::string_view input,
                            const std::filesystem::path& cwd,
                            const std::function<void()>& prepare) const {
  return launch(command(args), input, cwd, prepare);
}

namespace {

// Now and then (about one launch in a few thousand here) Wine fails around
// the program rather than in it: it does not start it and ends with status 1
// and no output at all (every run of these programs writes something before
// it touches a file), or its loader trips an assertion of ld.so on the way
// out and ends with status 127. Such a run says nothing of the program.
bool wine_failed(const process_result& result) {
  return (result.out.empty() && result.err.empty()) ||
         result.err.find("Inconsistency detected by ld.so") != std::string::npos;
}

}  // namespace

process_result program::launch(const std::vector<std::string>& argv, std::string_view input,
                               const std::filesystem::path& cwd,
                               const std::function<void()>& prepare) const {
  process_result result;
  // There are up to four tries, and prepare runs before each one, so whatever a run changed is set
  // up again. Only Windows runs that wine_failed are retried. The last result is returned whatever
  // it is.
  for (int attempt = 0; attempt < 4; ++attempt) {
    if (prepare) prepare();
    result = run_process(argv, input, cwd);
    if (!windows_ || !wine_failed(result)) break;
  }
  return result;
}

scratch_dir::scratch_dir() : scratch_dir(std::filesystem::temp_directory_path()) {}

scratch_dir::scratch_dir(const std::filesystem::path& parent) {
  // mkdtemp replaces the six X's in place with a unique name and creates the folder with mode
  // 0700.
  std::string pattern = (parent / "cipher_e2e_XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

// Errors are ignored so the destructor never throws. The folder and everything in it go.
scratch_dir::~scratch_dir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

// Each file is copied once per test process into one static folder, and later calls return the
// same copy. The folder is opened to 0755 since mkdtemp made it 0700. The copy takes only the
// file's filename.
std::filesystem::path reachable_copy(const std::filesystem::path& file) {
  static const scratch_dir folder;
  static std::map<std::filesystem::path, std::filesystem::path> copies;
  if (const auto made = copies.find(file); made != copies.end()) return made->second;
  const auto every_user = std::filesystem::perms(0755);
  std::filesystem::permissions(folder.path(), every_user);
  const auto copy = folder.path() / file.filename();
  std::filesystem::copy_file(file, copy);
  std::filesystem::permissions(copy, every_user);
  return copies[file] = copy;
}

// The image is at + ".img", grown to size bytes. mkfs's first word is the tool, run through env
// with the image as its last argument. The image is then loop-mounted at at. A failure is kept in
// why_not_, not thrown.
loop_mount::loop_mount(const std::filesystem::path& at, std::uintmax_t size,
                       std::vector<std::string> mkfs)
    : at_(at) {
  std::filesystem::create_directories(at);
  const std::string image = at.string() + ".img";
  std::ofstream(image).close();
  std::filesystem::resize_file(image, size);
  const std::string tool = mkfs.front();
  mkfs.insert(mkfs.begin(), "/usr/bin/env");
  mkfs.push_back(image);
  if (run_process(mkfs, "", "/").status != 0)
    why_not_ = tool + " cannot make an image here";
  else if (run_process({"/bin/mount", "-o", "loop", image, at.string()}, "", "/").status != 0)
    why_not_ = "cannot mount an image through a loop device here";
}

loop_mount::~loop_mount() {
  // Unmounting happens only when mounting succeeded. MNT_DETACH detaches even a busy mount. The
  // image file is not removed here.
  if (why_not_.empty()) umount2(at_.c_str(), MNT_DETACH);
}

// nullopt when the file cannot be opened, so a missing file differs from an empty one.
std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return std::move(bytes).str();
}

void empty_folder(const std::filesystem::path& folder) {
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    std::filesystem::remove_all(entry.path());
}

// Returns names only, not paths, of the direct entries. Throws when the folder cannot be read.
std::set<std::string> names_in(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

// With several matches, the last in sorted order wins. Returns an empty string when none matches.
std::string name_starting(const std::filesystem::path& folder, std::string_view prefix) {
  std::string found;
  for (const auto& name : names_in(folder))
    if (name.starts_with(prefix)) found = name;
  return found;
}

// With the shim built, LD_PRELOAD (the given shim, or else the built one) and the ASan options go
// before the caller's settings. Without it, every setting is dropped, so env runs the command
// unchanged.
std::vector<std::string> shim_settings(std::vector<std::string> settings, const std::string& shim) {
#ifdef E2E_FAULT_SHIM
  // The program under test carries the sanitizers' runtime, which asks to be
  // loaded first.
  settings.insert(settings.begin(), {"LD_PRELOAD=" + (shim.empty() ? E2E_FAULT_SHIM : shim),
                                     "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"});
  return settings;
#else
  (void)shim;
  settings.clear();
  return settings;
#endif
}

// As nobody, both the shim and the program are reachable copies that uid 65534 can load and run.
// env --default-signal undoes the SIGPIPE ignore that this process set and that exec would
// otherwise pass on.
std::vector<std::string> under_shim(const program& subject, std::vector<std::string> settings,
                                    const std::vector<std::string>& args, bool as_nobody) {
  std::vector<std::string> argv;
  if (as_nobody) argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  argv.insert(argv.end(), {"/usr/bin/env", "--default-signal"});
  std::string shim;
#ifdef E2E_FAULT_SHIM
  if (as_nobody) shim = reachable_copy(E2E_FAULT_SHIM).string();
#endif
  argv = with_args(std::move(argv), shim_settings(std::move(settings), shim));
  return with_args(std::move(argv),
                   as_nobody ? subject.command_for_any_user(args) : subject.command(args));
}

// Opening a FIFO for reading blocks until a writer opens it, so it happens on its own thread. The
// future yields all bytes until the writer closes.
std::future<std::string> read_fifo(const std::filesystem::path& path) {
  return std::async(std::launch::async, [path] {
    std::ifstream pipe(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(pipe), {});
  });
}

// Linux shows an open file with no name as a /proc/PID/fd link ending in "(deleted)". A process
// that has ended or an unreadable folder gives an empty loop and false.
bool holds_unnamed_file(int pid) {
  const auto fds = std::filesystem::path("/proc") / std::to_string(pid) / "fd";
  std::error_code ignored;
  for (const auto& fd : std::filesystem::directory_iterator(fds, ignored)) {
    const auto target = std::filesystem::read_symlink(fd.path(), ignored).string();
    if (target.ends_with("(deleted)")) return true;
  }
  return false;
}

void scratch_dir::clear() const { empty_folder(path_); }

// Writes in binary, replacing any file of that name. A failed open or write throws.
void scratch_dir::write(const std::string& name, std::string_view bytes) const {
  std::ofstream file(path_ / name, std::ios::binary);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!file) throw std::runtime_error("cannot write " + name);
}

std::optional<std::string> scratch_dir::read(const std::string& name) const {
  return read_file(path_ / name);
}

namespace {

std::string convert(std::string_view text, const char* to, const char* from) {
  iconv_t converter = iconv_open(to, from);
  if (converter == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv has no CP852");
  std::string input(text);
  // Four bytes per input byte is enough for any UTF-8 character, and the string is trimmed to what
  // iconv wrote.
  std::string output(input.size() * 4, '\0');
  char* in = input.data();
  char* out = output.data();
  std::size_t in_left = input.size();
  std::size_t out_left = output.size();
  // A character with no form in the target set, or a broken or cut-off sequence, makes iconv
  // return -1, and the input is put in the message.
  const std::size_t done = iconv(converter, &in, &in_left, &out, &out_left);
  iconv_close(converter);
  if (done == static_cast<std::size_t>(-1)) throw std::runtime_error("not convertible: " + input);
  output.resize(output.size() - out_left);
  return output;
}

}  // namespace

std::string cp852(std::string_view utf8) { return convert(utf8, "CP852", "UTF-8"); }

std::string from_cp852(std::string_view bytes) { return convert(bytes, "UTF-8", "CP852"); }

// The fixed seed gives the same bytes on every run, since std::mt19937's sequence is fixed by the
// standard. Each byte is the low eight bits of one draw.
std::string sample_bytes(std::size_t size) {
  std::mt19937 generator(20261215);
  std::string bytes(size, '\0');
  for (auto& b : bytes) b = static_cast<char>(generator() & 0xFF);
  return bytes;
}

}  // namespace e2e
