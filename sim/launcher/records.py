"""The records folder on the host, written by the launcher alone, through
descriptors: the trees that the run wrote are walked one folder at a time
(openat, no link followed, any depth), and what changed is copied as fresh
regular files, without set-id bits or extended attributes, sparse files
kept sparse, within one cap for the whole run. What is not copied (over
the cap; a fifo, a socket, a device) is listed in SKIPPED, said in one
line."""
import ctypes
import errno
import os
import stat
import sys

CAP = 256 << 20          # bytes of data that one run's copy may hold
SKIPPED = "files.skipped"
DIR_FLAGS = os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC
SYS_OPEN_TREE, OPEN_TREE_CLONE, AT_FDCWD = 428, 1, -100


def host_folder(path):
    """A descriptor of the host's folder path on a detached copy of its
    mount: no view made later holds it, and the read-only root laid later
    does not reach it."""
    libc = ctypes.CDLL(None, use_errno=True)
    fd = libc.syscall(ctypes.c_long(SYS_OPEN_TREE), ctypes.c_int(AT_FDCWD), os.fsencode(path),
                      ctypes.c_uint(OPEN_TREE_CLONE | os.O_CLOEXEC))
    if fd < 0:
        raise OSError(ctypes.get_errno(), "cannot hold the records folder %s" % path)
    return fd


def walk(top):
    """(path parts, folder descriptor, name, lstat) for everything below
    top, folders first; folders on another file system (the launcher's
    own binds) are not entered. Only one folder is open at a time: the way
    back up is "..", checked against the folder it left."""
    try:
        fd = os.open(top, DIR_FLAGS)
    except OSError:
        return
    dev = os.fstat(fd).st_dev
    stack = []   # (names left, parts, (dev, ino) of the folder)
    names, parts, me = sorted(os.listdir(fd), reverse=True), (), os.fstat(fd)
    try:
        while True:
            while names:
                name = names.pop()
                try:
                    st = os.stat(name, dir_fd=fd, follow_symlinks=False)
                except OSError:
                    continue
                yield parts + (name,), fd, name, st
                if stat.S_ISDIR(st.st_mode) and st.st_dev == dev:
                    try:
                        sub = os.open(name, DIR_FLAGS, dir_fd=fd)
                    except OSError:
                        continue
                    stack.append((names, parts, (me.st_dev, me.st_ino)))
                    os.close(fd)
                    fd, names, parts, me = sub, sorted(os.listdir(sub), reverse=True), parts + (name,), os.fstat(sub)
            if not stack:
                return
            up = os.open("..", DIR_FLAGS, dir_fd=fd)
            os.close(fd)
            fd = up
            names, parts, want = stack.pop()
            me = os.fstat(fd)
            if (me.st_dev, me.st_ino) != want:
                raise OSError(errno.ESTALE, "a folder moved during the walk")
    finally:
        os.close(fd)


def data_size(fd, size):
    """The bytes of data in the file (its holes not counted)."""
    total, pos = 0, 0
    while pos < size:
        try:
            start = os.lseek(fd, pos, os.SEEK_DATA)
        except OSError as e:
            if e.errno == errno.ENXIO:
                break
            return size
        end = os.lseek(fd, start, os.SEEK_HOLE)
        total += end - start
        pos = end
    return total


def copy_sparse(src, dst, size):
    pos = 0
    while pos < size:
        try:
            start = os.lseek(src, pos, os.SEEK_DATA)
        except OSError as e:
            if e.errno != errno.ENXIO:
                raise
            break
        end = os.lseek(src, start, os.SEEK_HOLE)
        while start < end:
            chunk = os.pread(src, min(end - start, 1 << 20), start)
            if not chunk:
                raise OSError(errno.EIO, "the file shrank during the copy")
            os.pwrite(dst, chunk, start)
            start += len(chunk)
        pos = end
    os.ftruncate(dst, size)


class Records:
    """The host's records folder, by the descriptor taken before the run."""

    def __init__(self, out_fd, name):
        self.out, self.name = out_fd, name
        self.used = 0
        self.skipped = []
        # The list's name is taken first: a file of that name that the
        # command left is not copied over it.
        try:
            self.list = os.open(SKIPPED, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC, 0o644,
                                dir_fd=self.out)
        except OSError as e:
            self.list = None
            self.error = e.strerror

    def skip(self, rel, why):
        self.skipped.append("%s\t%s" % (rel, why))

    def folder(self, names):
        """A descriptor of out/names..., made where missing, no link followed."""
        fd = os.dup(self.out)
        try:
            for n in names:
                try:
                    os.mkdir(n, 0o755, dir_fd=fd)
                except FileExistsError:
                    pass
                sub = os.open(n, DIR_FLAGS, dir_fd=fd)
                os.close(fd)
                fd = sub
            return fd
        except OSError:
            os.close(fd)
            raise

    def file(self, src_dir, src_name, rel):
        """Copies src_name (in the folder src_dir) to out/rel, once."""
        names = rel.split("/")
        try:
            src = os.open(src_name, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC, dir_fd=src_dir)
        except OSError as e:
            self.skip(rel, "unreadable: %s" % e.strerror)
            return
        try:
            st = os.fstat(src)
            if not stat.S_ISREG(st.st_mode):
                self.skip(rel, kind(st.st_mode))
                return
            data = data_size(src, st.st_size)
            if self.used + data > CAP:
                self.skip(rel, "over the cap of %d MiB (%d bytes of data)" % (CAP >> 20, data))
                return
            self.used += data
            d = self.folder(names[:-1])
            try:
                dst = os.open(names[-1], os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC,
                              0o600, dir_fd=d)
            finally:
                os.close(d)
            try:
                copy_sparse(src, dst, st.st_size)
                # The modes without set-id bits, which the host would honour.
                os.fchmod(dst, stat.S_IMODE(st.st_mode) & 0o777)
                os.utime(dst, ns=(st.st_atime_ns, st.st_mtime_ns))
            finally:
                os.close(dst)
        except OSError as e:
            if e.errno == errno.EEXIST:
                print("rfsim: %s not kept: %s/%s is there already, left alone" % (rel, self.name, rel),
                      file=sys.stderr)
            else:
                self.skip(rel, "not copied: %s" % e.strerror)
        finally:
            os.close(src)

    def tree(self, top, rel, before, skip_first=()):
        """What changed in top since before (see changed) to out/rel."""
        for parts, fd, name, st in walk(top):
            if stat.S_ISDIR(st.st_mode) or stat.S_ISLNK(st.st_mode):
                continue
            if before is not None and before.get(parts) == (st.st_mtime_ns, st.st_size):
                continue
            where = "/".join((rel,) + parts) if rel else "/".join(parts)
            if stat.S_ISCHR(st.st_mode) and st.st_rdev == 0:
                continue  # an overlay's whiteout: a file the run removed
            if not stat.S_ISREG(st.st_mode):
                self.skip(where, kind(st.st_mode))
                continue
            self.file(fd, name, where)

    def close(self):
        """The list of what was not copied, and one line saying so."""
        if self.list is not None:
            with open(self.list, "w") as f:
                f.write("".join(s + "\n" for s in self.skipped))
            if not self.skipped:
                os.unlink(SKIPPED, dir_fd=self.out)
        elif self.skipped:
            print("rfsim: cannot list what was not kept: %s" % self.error, file=sys.stderr)
        if self.skipped:
            print("rfsim: %d files of the run not kept (listed in %s/%s)" % (len(self.skipped), self.name, SKIPPED),
                  file=sys.stderr)
        os.close(self.out)


def snapshot(top):
    """What is in top: path parts -> (mtime, size)."""
    return {parts: (st.st_mtime_ns, st.st_size) for parts, _, _, st in walk(top)}


def kind(mode):
    for test, name in ((stat.S_ISFIFO, "a fifo"), (stat.S_ISSOCK, "a socket"), (stat.S_ISCHR, "a device"),
                       (stat.S_ISBLK, "a device")):
        if test(mode):
            return name
    return "not a regular file"
