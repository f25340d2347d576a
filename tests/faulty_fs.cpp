// A file system in memory, mounted through FUSE, whose writes and syncs of
// the files being made (those whose names start with a dot: a save's new
// file, an output's) go wrong as a real one can: "try again", interrupted,
// an I/O error, full, a short write, or a stall, which an interrupt ends
// (with EINTR, as a network file system mounted "intr" does) or which
// nothing ends but time. The tests mount it in a directory of their own:
//   vorna_faulty_fs MOUNTPOINT LOG [--write KIND] [--fsync KIND] [--times N] [--stall-ms MS]
// KIND: eagain, eintr, eio, enospc, short, stall (interruptible), hang
// (not). --times: only the first N such calls go wrong (all by default).
// It prints "ready" on standard output once mounted, writes a line to LOG
// for each call it makes go wrong ("write stall", "fsync eagain",
// "interrupted"), and unmounts when it gets SIGTERM, SIGINT or SIGHUP, or
// when the process that started it ends.
#define FUSE_USE_VERSION 34
#include <fuse_lowlevel.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace {

enum class Fault { kNone, kEagain, kEintr, kEio, kEnospc, kShort, kStall, kHang };

struct Options {
  Fault write = Fault::kNone, fsync = Fault::kNone;
  long times = -1;  // how many calls go wrong; -1: all
  int stallMillis = 2000;
  std::FILE* log = nullptr;
} Opt;

struct Node {
  mode_t mode = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  std::string data;
  std::string name;  // empty once unlinked
  timespec changed{};
};

std::mutex Lock;  // over everything below, and the log
std::map<fuse_ino_t, Node> Nodes;
std::map<std::string, fuse_ino_t> Names;
fuse_ino_t NextIno = FUSE_ROOT_ID + 1;

void Log(const char* line) {
  std::fprintf(Opt.log, "%s\n", line);
  std::fflush(Opt.log);
}

timespec Now() {
  timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  return t;
}

struct stat AttrOf(fuse_ino_t ino, const Node& node) {
  struct stat st {};
  st.st_ino = ino;
  st.st_mode = node.mode;
  st.st_nlink = ino == FUSE_ROOT_ID ? 2 : node.name.empty() ? 0 : 1;
  st.st_uid = node.uid;
  st.st_gid = node.gid;
  st.st_size = static_cast<off_t>(node.data.size());
  st.st_blksize = 4096;
  st.st_blocks = static_cast<blkcnt_t>((node.data.size() + 511) / 512);
  st.st_atim = st.st_mtim = st.st_ctim = node.changed;
  return st;
}

fuse_entry_param EntryOf(fuse_ino_t ino, const Node& node) {
  fuse_entry_param e{};
  e.ino = ino;
  e.attr = AttrOf(ino, node);
  // Nothing cached: each look-up sees the renames that happened.
  e.attr_timeout = e.entry_timeout = 0;
  return e;
}

// Whether this call on `node` goes wrong, and how.
Fault FaultFor(const Node& node, Fault fault) {
  if (fault == Fault::kNone || node.name.empty() || node.name[0] != '.') return Fault::kNone;
  if (Opt.times == 0) return Fault::kNone;
  if (Opt.times > 0) --Opt.times;
  return fault;
}

const char* NameOf(Fault fault) {
  switch (fault) {
    case Fault::kEagain: return "eagain";
    case Fault::kEintr: return "eintr";
    case Fault::kEio: return "eio";
    case Fault::kEnospc: return "enospc";
    case Fault::kShort: return "short";
    case Fault::kStall: return "stall";
    case Fault::kHang: return "hang";
    case Fault::kNone: break;
  }
  return "none";
}

// A call held back: answered after the stall, or with EINTR as soon as the
// kernel says the caller was interrupted (kStall only).
struct Held {
  std::mutex lock;
  std::condition_variable wake;
  bool interrupted = false;
};

void Interrupted(fuse_req_t, void* data) {
  auto* held = static_cast<Held*>(data);
  std::lock_guard<std::mutex> guard(held->lock);
  held->interrupted = true;
  held->wake.notify_all();
}

// Holds `req` on another thread, then runs `answer` (which replies), or
// replies EINTR when interrupted first. Held records are never freed: the
// library may still call Interrupted with one until the reply.
template <class Answer>
void Hold(fuse_req_t req, Fault fault, Answer answer) {
  auto* held = new Held;
  if (fault == Fault::kStall) fuse_req_interrupt_func(req, Interrupted, held);
  std::thread([req, held, answer] {
    bool interrupted;
    {
      std::unique_lock<std::mutex> guard(held->lock);
      held->wake.wait_for(guard, std::chrono::milliseconds(Opt.stallMillis), [held] { return held->interrupted; });
      interrupted = held->interrupted;
    }
    if (interrupted) {
      {
        std::lock_guard<std::mutex> guard(Lock);
        Log("interrupted");
      }
      fuse_reply_err(req, EINTR);
    } else {
      answer();
    }
  }).detach();
}

int ErrorOf(Fault fault) {
  switch (fault) {
    case Fault::kEagain: return EAGAIN;
    case Fault::kEintr: return EINTR;
    case Fault::kEio: return EIO;
    case Fault::kEnospc: return ENOSPC;
    default: return 0;
  }
}

void Init(void*, fuse_conn_info* conn) {
  // Every write reaches the file system as the program made it.
  conn->want &= ~static_cast<unsigned>(FUSE_CAP_WRITEBACK_CACHE);
}

void Lookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
  std::lock_guard<std::mutex> guard(Lock);
  auto found = Names.find(name);
  if (parent != FUSE_ROOT_ID || found == Names.end()) {
    fuse_reply_err(req, ENOENT);
    return;
  }
  fuse_entry_param e = EntryOf(found->second, Nodes[found->second]);
  fuse_reply_entry(req, &e);
}

void GetAttr(fuse_req_t req, fuse_ino_t ino, fuse_file_info*) {
  std::lock_guard<std::mutex> guard(Lock);
  auto found = Nodes.find(ino);
  if (found == Nodes.end()) {
    fuse_reply_err(req, ENOENT);
    return;
  }
  struct stat st = AttrOf(ino, found->second);
  fuse_reply_attr(req, &st, 0);
}

void SetAttr(fuse_req_t req, fuse_ino_t ino, struct stat* attr, int toSet, fuse_file_info*) {
  std::lock_guard<std::mutex> guard(Lock);
  auto found = Nodes.find(ino);
  if (found == Nodes.end()) {
    fuse_reply_err(req, ENOENT);
    return;
  }
  Node& node = found->second;
  if (toSet & FUSE_SET_ATTR_MODE) node.mode = (node.mode & S_IFMT) | (attr->st_mode & 07777);
  if (toSet & FUSE_SET_ATTR_UID) node.uid = attr->st_uid;
  if (toSet & FUSE_SET_ATTR_GID) node.gid = attr->st_gid;
  if (toSet & FUSE_SET_ATTR_SIZE) node.data.resize(static_cast<std::size_t>(attr->st_size));
  node.changed = Now();
  struct stat st = AttrOf(ino, node);
  fuse_reply_attr(req, &st, 0);
}

void Create(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode, fuse_file_info* fi) {
  std::lock_guard<std::mutex> guard(Lock);
  if (parent != FUSE_ROOT_ID) {
    fuse_reply_err(req, ENOENT);
    return;
  }
  fuse_ino_t ino;
  if (auto found = Names.find(name); found != Names.end()) {
    if (fi->flags & O_EXCL) {
      fuse_reply_err(req, EEXIST);
      return;
    }
    ino = found->second;
    if (fi->flags & O_TRUNC) Nodes[ino].data.clear();
  } else {
    ino = NextIno++;
    const fuse_ctx* who = fuse_req_ctx(req);
    Node& node = Nodes[ino];
    node.mode = S_IFREG | (mode & 07777);
    node.uid = who->uid;
    node.gid = who->gid;
    node.name = name;
    node.changed = Now();
    Names[name] = ino;
  }
  fi->direct_io = 1;
  fuse_entry_param e = EntryOf(ino, Nodes[ino]);
  fuse_reply_create(req, &e, fi);
}

void Open(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
  std::lock_guard<std::mutex> guard(Lock);
  auto found = Nodes.find(ino);
  if (found == Nodes.end()) {
    fuse_reply_err(req, ENOENT);
    return;
  }
  if (fi->flags & O_TRUNC) found->second.data.clear();
  fi->direct_io = 1;
  fuse_reply_open(req, fi);
}

void Read(fuse_req_t req, fuse_ino_t ino, size_t size, off_t off, fuse_file_info*) {
  std::lock_guard<std::mutex> guard(Lock);
  const std::string& data = Nodes[ino].data;
  std::size_t from = std::min(data.size(), static_cast<std::size_t>(off));
  fuse_reply_buf(req, data.data() + from, std::min(size, data.size() - from));
}

// Stores `size` bytes at `off`; the caller holds Lock.
void Store(fuse_ino_t ino, const char* buf, size_t size, off_t off) {
  std::string& data = Nodes[ino].data;
  std::size_t at = static_cast<std::size_t>(off);
  if (data.size() < at + size) data.resize(at + size);
  std::memcpy(data.data() + at, buf, size);
  Nodes[ino].changed = Now();
}

void Write(fuse_req_t req, fuse_ino_t ino, const char* buf, size_t size, off_t off, fuse_file_info*) {
  std::lock_guard<std::mutex> guard(Lock);
  Fault fault = FaultFor(Nodes[ino], Opt.write);
  if (fault != Fault::kNone) Log((std::string("write ") + NameOf(fault)).c_str());
  if (int error = ErrorOf(fault)) {
    fuse_reply_err(req, error);
    return;
  }
  if (fault == Fault::kShort && size > 1) size /= 2;
  if (fault == Fault::kStall || fault == Fault::kHang) {
    std::string bytes(buf, size);
    Hold(req, fault, [req, ino, bytes, off] {
      std::lock_guard<std::mutex> again(Lock);
      Store(ino, bytes.data(), bytes.size(), off);
      fuse_reply_write(req, bytes.size());
    });
    return;
  }
  Store(ino, buf, size, off);
  fuse_reply_write(req, size);
}

void Fsync(fuse_req_t req, fuse_ino_t ino, int, fuse_file_info*) {
  std::lock_guard<std::mutex> guard(Lock);
  Fault fault = FaultFor(Nodes[ino], Opt.fsync);
  if (fault != Fault::kNone) Log((std::string("fsync ") + NameOf(fault)).c_str());
  if (int error = ErrorOf(fault)) {
    fuse_reply_err(req, error);
    return;
  }
  if (fault == Fault::kStall || fault == Fault::kHang) {
    Hold(req, fault, [req] { fuse_reply_err(req, 0); });
    return;
  }
  fuse_reply_err(req, 0);
}

void Answer(fuse_req_t req, fuse_ino_t, fuse_file_info*) { fuse_reply_err(req, 0); }
void AnswerSync(fuse_req_t req, fuse_ino_t, int, fuse_file_info*) { fuse_reply_err(req, 0); }

void OpenDir(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
  if (ino != FUSE_ROOT_ID) {
    fuse_reply_err(req, ENOTDIR);
    return;
  }
  fuse_reply_open(req, fi);
}

void ReadDir(fuse_req_t req, fuse_ino_t, size_t size, off_t off, fuse_file_info*) {
  std::lock_guard<std::mutex> guard(Lock);
  std::string buffer;
  off_t index = 0;
  auto add = [&](const std::string& name, fuse_ino_t ino, mode_t mode) {
    ++index;
    if (index <= off) return true;
    struct stat st {};
    st.st_ino = ino;
    st.st_mode = mode;
    std::size_t need = fuse_add_direntry(req, nullptr, 0, name.c_str(), &st, index);
    if (buffer.size() + need > size) return false;
    std::size_t at = buffer.size();
    buffer.resize(at + need);
    fuse_add_direntry(req, buffer.data() + at, need, name.c_str(), &st, index);
    return true;
  };
  if (add(".", FUSE_ROOT_ID, S_IFDIR) && add("..", FUSE_ROOT_ID, S_IFDIR))
    for (const auto& [name, ino] : Names)
      if (!add(name, ino, Nodes[ino].mode)) break;
  fuse_reply_buf(req, buffer.data(), buffer.size());
}

void Unlink(fuse_req_t req, fuse_ino_t parent, const char* name) {
  std::lock_guard<std::mutex> guard(Lock);
  auto found = Names.find(name);
  if (parent != FUSE_ROOT_ID || found == Names.end()) {
    fuse_reply_err(req, ENOENT);
    return;
  }
  Nodes[found->second].name.clear();
  Names.erase(found);
  fuse_reply_err(req, 0);
}

void Rename(fuse_req_t req, fuse_ino_t parent, const char* name, fuse_ino_t newParent, const char* newName,
            unsigned int flags) {
  std::lock_guard<std::mutex> guard(Lock);
  auto found = Names.find(name);
  if (parent != FUSE_ROOT_ID || newParent != FUSE_ROOT_ID || found == Names.end()) {
    fuse_reply_err(req, ENOENT);
    return;
  }
  if (flags != 0) {
    fuse_reply_err(req, EINVAL);
    return;
  }
  fuse_ino_t ino = found->second;
  Names.erase(found);
  if (auto replaced = Names.find(newName); replaced != Names.end()) Nodes[replaced->second].name.clear();
  Names[newName] = ino;
  Nodes[ino].name = newName;
  fuse_reply_err(req, 0);
}

Fault Parse(const char* kind) {
  const std::map<std::string, Fault> kinds = {{"eagain", Fault::kEagain}, {"eintr", Fault::kEintr},
                                              {"eio", Fault::kEio},       {"enospc", Fault::kEnospc},
                                              {"short", Fault::kShort},   {"stall", Fault::kStall},
                                              {"hang", Fault::kHang}};
  auto found = kinds.find(kind);
  if (found == kinds.end()) {
    std::fprintf(stderr, "vorna_faulty_fs: no fault called %s\n", kind);
    std::exit(2);
  }
  return found->second;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: vorna_faulty_fs MOUNTPOINT LOG [--write KIND] [--fsync KIND] [--times N] [--stall-ms MS]\n");
    return 2;
  }
  // Unmounted when whoever started it goes, even without a word.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() == 1) return 1;
  Opt.log = std::fopen(argv[2], "a");
  if (!Opt.log) {
    std::perror(argv[2]);
    return 2;
  }
  for (int i = 3; i + 1 < argc; i += 2) {
    std::string option = argv[i];
    if (option == "--write") {
      Opt.write = Parse(argv[i + 1]);
    } else if (option == "--fsync") {
      Opt.fsync = Parse(argv[i + 1]);
    } else if (option == "--times") {
      Opt.times = std::atol(argv[i + 1]);
    } else if (option == "--stall-ms") {
      Opt.stallMillis = std::atoi(argv[i + 1]);
    } else {
      std::fprintf(stderr, "vorna_faulty_fs: unknown option %s\n", argv[i]);
      return 2;
    }
  }
  Node& root = Nodes[FUSE_ROOT_ID];
  root.mode = S_IFDIR | 0755;
  root.uid = getuid();
  root.gid = getgid();
  root.changed = Now();

  fuse_lowlevel_ops ops{};
  ops.init = Init;
  ops.lookup = Lookup;
  ops.getattr = GetAttr;
  ops.setattr = SetAttr;
  ops.create = Create;
  ops.open = Open;
  ops.read = Read;
  ops.write = Write;
  ops.fsync = Fsync;
  ops.flush = Answer;
  ops.release = Answer;
  ops.opendir = OpenDir;
  ops.readdir = ReadDir;
  ops.releasedir = Answer;
  ops.fsyncdir = AnswerSync;
  ops.unlink = Unlink;
  ops.rename = Rename;

  char* fuseArgv[] = {argv[0], const_cast<char*>("-o"),
                      const_cast<char*>("default_permissions,fsname=vorna-faulty,subtype=vorna-faulty")};
  fuse_args args = FUSE_ARGS_INIT(3, fuseArgv);
  fuse_session* session = fuse_session_new(&args, &ops, sizeof ops, nullptr);
  if (!session) return 1;
  if (fuse_set_signal_handlers(session) != 0 || fuse_session_mount(session, argv[1]) != 0) {
    fuse_session_destroy(session);
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  int result = fuse_session_loop(session);
  fuse_session_unmount(session);
  fuse_remove_signal_handlers(session);
  // Calls still held answer into a session that is gone: leave at once.
  std::fflush(Opt.log);
  _exit(result == 0 ? 0 : 1);
}
