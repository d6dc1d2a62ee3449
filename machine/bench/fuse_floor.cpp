// The floor of any archive served through FUSE on this machine: a bare mount that passes each request
// to a local folder and makes each written file durable (fsync) when its last handle is released, as
// the archive's mount confirms each file at its close. Mounted with the archive mount's options
// (default permissions, attributes kept a second, a file's inode number its own, up to 8 threads).
//   fuse_floor <folder> <mount point>
// serves until the mount point is unmounted (fusermount3 -u) or the process is signalled.
#define FUSE_USE_VERSION 312

#include <dirent.h>
#include <fcntl.h>
#include <fuse3/fuse.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string g_folder;

std::string Local(const char* path) { return g_folder + path; }

int Result(int outcome) { return outcome < 0 ? -errno : 0; }

int GetAttr(const char* path, struct stat* st, fuse_file_info* fi) {
  return Result(fi ? fstat(static_cast<int>(fi->fh), st) : lstat(Local(path).c_str(), st));
}

int ReadDir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags) {
  DIR* dir = opendir(Local(path).c_str());
  if (!dir) return -errno;
  while (const dirent* entry = readdir(dir)) {
    struct stat st{};
    st.st_ino = entry->d_ino;
    st.st_mode = static_cast<mode_t>(entry->d_type) << 12;
    if (fill(buffer, entry->d_name, &st, 0, static_cast<fuse_fill_dir_flags>(0))) break;
  }
  closedir(dir);
  return 0;
}

int MakeDir(const char* path, mode_t mode) { return Result(mkdir(Local(path).c_str(), mode)); }
int Unlink(const char* path) { return Result(unlink(Local(path).c_str())); }
int RemoveDir(const char* path) { return Result(rmdir(Local(path).c_str())); }
int Rename(const char* from, const char* to, unsigned int flags) {
  return flags ? -EINVAL : Result(rename(Local(from).c_str(), Local(to).c_str()));
}

int Chmod(const char* path, mode_t mode, fuse_file_info* fi) {
  return Result(fi ? fchmod(static_cast<int>(fi->fh), mode) : chmod(Local(path).c_str(), mode));
}

int Chown(const char* path, uid_t uid, gid_t gid, fuse_file_info* fi) {
  return Result(fi ? fchown(static_cast<int>(fi->fh), uid, gid) : lchown(Local(path).c_str(), uid, gid));
}

int Truncate(const char* path, off_t size, fuse_file_info* fi) {
  return Result(fi ? ftruncate(static_cast<int>(fi->fh), size) : truncate(Local(path).c_str(), size));
}

int Utimens(const char* path, const timespec times[2], fuse_file_info* fi) {
  return Result(fi ? futimens(static_cast<int>(fi->fh), times)
                   : utimensat(AT_FDCWD, Local(path).c_str(), times, AT_SYMLINK_NOFOLLOW));
}

int Create(const char* path, mode_t mode, fuse_file_info* fi) {
  const int fd = open(Local(path).c_str(), fi->flags | O_CLOEXEC, mode);
  if (fd < 0) return -errno;
  fi->fh = static_cast<uint64_t>(fd);
  return 0;
}

int Open(const char* path, fuse_file_info* fi) {
  const int fd = open(Local(path).c_str(), fi->flags | O_CLOEXEC);
  if (fd < 0) return -errno;
  fi->fh = static_cast<uint64_t>(fd);
  return 0;
}

int Read(const char*, char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
  const ssize_t done = pread(static_cast<int>(fi->fh), buffer, size, offset);
  return done < 0 ? -errno : static_cast<int>(done);
}

int Write(const char*, const char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
  const ssize_t done = pwrite(static_cast<int>(fi->fh), buffer, size, offset);
  return done < 0 ? -errno : static_cast<int>(done);
}

int StatFs(const char* path, struct statvfs* st) { return Result(statvfs(Local(path).c_str(), st)); }

int Fsync(const char*, int dataOnly, fuse_file_info* fi) {
  const int fd = static_cast<int>(fi->fh);
  return Result(dataOnly ? fdatasync(fd) : fsync(fd));
}

// A file opened for writing is durable before its last handle goes.
int Release(const char*, fuse_file_info* fi) {
  const int fd = static_cast<int>(fi->fh);
  const int error = (fi->flags & O_ACCMODE) != O_RDONLY && fsync(fd) != 0 ? errno : 0;
  close(fd);
  return -error;
}

// No extended attributes: the archive's volume refuses an ACL as well.
int SetXattr(const char*, const char*, const char*, size_t, int) { return -ENOTSUP; }
int GetXattr(const char*, const char*, char*, size_t) { return -ENOTSUP; }

void* Init(fuse_conn_info*, fuse_config* config) {
  config->use_ino = 1;
  config->entry_timeout = config->attr_timeout = 1.0;
  config->negative_timeout = 0;
  config->auto_cache = 1;
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: fuse_floor <folder> <mount point>\n");
    return 2;
  }
  char* folder = realpath(argv[1], nullptr);
  if (!folder) {
    std::perror(argv[1]);
    return 1;
  }
  g_folder = folder;
  free(folder);
  fuse_operations ops{};
  ops.getattr = GetAttr;
  ops.readdir = ReadDir;
  ops.mkdir = MakeDir;
  ops.unlink = Unlink;
  ops.rmdir = RemoveDir;
  ops.rename = Rename;
  ops.chmod = Chmod;
  ops.chown = Chown;
  ops.truncate = Truncate;
  ops.utimens = Utimens;
  ops.create = Create;
  ops.open = Open;
  ops.read = Read;
  ops.write = Write;
  ops.statfs = StatFs;
  ops.fsync = Fsync;
  ops.release = Release;
  ops.setxattr = SetXattr;
  ops.getxattr = GetXattr;
  ops.init = Init;
  std::string options = "rw,default_permissions,fsname=fuse-floor";
  char* words[] = {argv[0], const_cast<char*>("-o"), options.data()};
  fuse_args args = FUSE_ARGS_INIT(3, words);
  fuse* mount = fuse_new(&args, &ops, sizeof ops, nullptr);
  if (!mount || fuse_mount(mount, argv[2]) != 0) {
    std::fprintf(stderr, "fuse_floor: %s could not be mounted\n", argv[2]);
    if (mount) fuse_destroy(mount);
    return 1;
  }
  fuse_set_signal_handlers(fuse_get_session(mount));
  fuse_loop_config* config = fuse_loop_cfg_create();
  fuse_loop_cfg_set_max_threads(config, 8);
  const int outcome = fuse_loop_mt(mount, config);
  fuse_loop_cfg_destroy(config);
  fuse_remove_signal_handlers(fuse_get_session(mount));
  fuse_unmount(mount);
  fuse_destroy(mount);
  return outcome == 0 ? 0 : 1;
}
