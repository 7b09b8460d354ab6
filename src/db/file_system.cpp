/*
 * Stands between SQLite and the platform's default VFS: the layer registers itself as the new
 * default, keeps the previous one in g_base and passes calls on to it. Opening a file lets g_base
 * open its own file in the memory right behind ours, then gives ours a method table of the
 * matching version; from there SQLite's calls enter through that table and reach the inner file's
 * methods. Writes are cut into pieces on the way. g_base is set once by install_file_system and
 * read by the VFS functions, so that call has to come before the connections meant to use the
 * layer.
 */
#include "db/file_system.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstddef>

namespace orv::db {
namespace {

// The default layer found at installation. The VFS functions below pass it on as the first
// argument in place of our own VFS, because its functions expect their own object there.
sqlite3_vfs* g_base = nullptr;

// Our file: the methods SQLite calls, then the system layer's own file right after it.
struct PieceFile {
  // Must stay the first member: SQLite only holds a sqlite3_file pointer, and real_of casts it
  // back to a PieceFile.
  sqlite3_file head;
  // Steps over one whole PieceFile, so the result is only valid inside a block of the szOsFile
  // bytes that install_file_system announces.
  sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};
static_assert(sizeof(PieceFile) % alignof(sqlite3_int64) == 0, "the system layer's file follows ours aligned");

sqlite3_file* real_of(sqlite3_file* f) { return reinterpret_cast<PieceFile*>(f)->real(); }
const sqlite3_io_methods* methods_of(sqlite3_file* f) { return real_of(f)->pMethods; }

// An inner file without methods has nothing to close and counts as a success. Our own pMethods is
// cleared even when the inner close fails, which marks the file as no longer open.
int piece_close(sqlite3_file* f) {
  sqlite3_file* r = real_of(f);
  int rc = r->pMethods != nullptr ? r->pMethods->xClose(r) : SQLITE_OK;
  f->pMethods = nullptr;
  return rc;
}
int piece_read(sqlite3_file* f, void* buf, int amount, sqlite3_int64 offset) {
  return methods_of(f)->xRead(real_of(f), buf, amount, offset);
}
// With kLargestWrite at 65536, 150000 bytes at offset 0 go out as 65536, 65536 and 18928 bytes at
// offsets 0, 65536 and 131072. The first piece that fails ends the write with its own code, so
// earlier pieces may already be in the file. An amount of zero calls nothing and succeeds.
int piece_write(sqlite3_file* f, const void* buf, int amount, sqlite3_int64 offset) {
  const auto* bytes = static_cast<const unsigned char*>(buf);
  while (amount > 0) {
    const int piece = std::min(amount, kLargestWrite);
    if (int rc = methods_of(f)->xWrite(real_of(f), bytes, piece, offset); rc != SQLITE_OK) return rc;
    bytes += piece;
    offset += piece;
    amount -= piece;
  }
  return SQLITE_OK;
}
int piece_truncate(sqlite3_file* f, sqlite3_int64 size) { return methods_of(f)->xTruncate(real_of(f), size); }
int piece_sync(sqlite3_file* f, int flags) { return methods_of(f)->xSync(real_of(f), flags); }
int piece_file_size(sqlite3_file* f, sqlite3_int64* size) { return methods_of(f)->xFileSize(real_of(f), size); }
int piece_lock(sqlite3_file* f, int level) { return methods_of(f)->xLock(real_of(f), level); }
int piece_unlock(sqlite3_file* f, int level) { return methods_of(f)->xUnlock(real_of(f), level); }
int piece_check_reserved(sqlite3_file* f, int* out) { return methods_of(f)->xCheckReservedLock(real_of(f), out); }
int piece_file_control(sqlite3_file* f, int op, void* arg) { return methods_of(f)->xFileControl(real_of(f), op, arg); }
int piece_sector_size(sqlite3_file* f) { return methods_of(f)->xSectorSize(real_of(f)); }
int piece_device_characteristics(sqlite3_file* f) { return methods_of(f)->xDeviceCharacteristics(real_of(f)); }
int piece_shm_map(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
  return methods_of(f)->xShmMap(real_of(f), region, size, extend, out);
}
int piece_shm_lock(sqlite3_file* f, int offset, int n, int flags) {
  return methods_of(f)->xShmLock(real_of(f), offset, n, flags);
}
void piece_shm_barrier(sqlite3_file* f) { methods_of(f)->xShmBarrier(real_of(f)); }
int piece_shm_unmap(sqlite3_file* f, int delete_flag) { return methods_of(f)->xShmUnmap(real_of(f), delete_flag); }
int piece_fetch(sqlite3_file* f, sqlite3_int64 offset, int amount, void** out) {
  return methods_of(f)->xFetch(real_of(f), offset, amount, out);
}
int piece_unfetch(sqlite3_file* f, sqlite3_int64 offset, void* page) {
  return methods_of(f)->xUnfetch(real_of(f), offset, page);
}

// One table per version of the system layer's methods, so that SQLite asks for shared memory and
// memory mapping exactly when the system layer offers them.
sqlite3_io_methods methods_for(int version) {
  // Zeroed first, so that a version 1 table has null shared-memory methods and a version 2 table
  // null mapping methods; iVersion tells SQLite not to call them.
  sqlite3_io_methods m{};
  m.iVersion = version;
  m.xClose = piece_close;
  m.xRead = piece_read;
  m.xWrite = piece_write;
  m.xTruncate = piece_truncate;
  m.xSync = piece_sync;
  m.xFileSize = piece_file_size;
  m.xLock = piece_lock;
  m.xUnlock = piece_unlock;
  m.xCheckReservedLock = piece_check_reserved;
  m.xFileControl = piece_file_control;
  m.xSectorSize = piece_sector_size;
  m.xDeviceCharacteristics = piece_device_characteristics;
  if (version >= 2) {
    m.xShmMap = piece_shm_map;
    m.xShmLock = piece_shm_lock;
    m.xShmBarrier = piece_shm_barrier;
    m.xShmUnmap = piece_shm_unmap;
  }
  if (version >= 3) {
    m.xFetch = piece_fetch;
    m.xUnfetch = piece_unfetch;
  }
  return m;
}

// Ordered by version, because piece_open indexes it with version - 1. Open files point into this
// array, so it must outlive them.
const sqlite3_io_methods kMethods[] = {methods_for(1), methods_for(2), methods_for(3)};

// After a failed open, SQLite closes the file only if pMethods is set. Ours therefore starts null
// and is set exactly when the inner file has methods, whatever the return code.
int piece_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* out_flags) {
  sqlite3_file* r = real_of(f);
  f->pMethods = nullptr;
  const int rc = g_base->xOpen(g_base, name, r, flags, out_flags);
  // A failed open may still leave methods to close with, as SQLite's own layers do.
  if (r->pMethods != nullptr) {
    // Versions above 3 use the highest table here: an inner version 4 gets kMethods[2], a version
    // 1 gets kMethods[0].
    const int version = std::clamp(r->pMethods->iVersion, 1, 3);
    f->pMethods = &kMethods[version - 1];
  }
  return rc;
}

int piece_delete(sqlite3_vfs*, const char* name, int sync_dir) { return g_base->xDelete(g_base, name, sync_dir); }
int piece_access(sqlite3_vfs*, const char* name, int flags, int* out) {
  return g_base->xAccess(g_base, name, flags, out);
}
int piece_full_pathname(sqlite3_vfs*, const char* name, int n, char* out) {
  return g_base->xFullPathname(g_base, name, n, out);
}
void* piece_dl_open(sqlite3_vfs*, const char* name) { return g_base->xDlOpen(g_base, name); }
void piece_dl_error(sqlite3_vfs*, int n, char* out) { g_base->xDlError(g_base, n, out); }
void (*piece_dl_sym(sqlite3_vfs*, void* handle, const char* symbol))(void) {
  return g_base->xDlSym(g_base, handle, symbol);
}
void piece_dl_close(sqlite3_vfs*, void* handle) { g_base->xDlClose(g_base, handle); }
int piece_randomness(sqlite3_vfs*, int n, char* out) { return g_base->xRandomness(g_base, n, out); }
int piece_sleep(sqlite3_vfs*, int micros) { return g_base->xSleep(g_base, micros); }
int piece_current_time(sqlite3_vfs*, double* out) { return g_base->xCurrentTime(g_base, out); }
int piece_get_last_error(sqlite3_vfs*, int n, char* out) { return g_base->xGetLastError(g_base, n, out); }
// Falls back on the floating-point clock when the base has no integer one, turning days into
// milliseconds: 2440587.5, the Unix epoch as a Julian day, becomes 210866760000000.
int piece_current_time_int64(sqlite3_vfs*, sqlite3_int64* out) {
  if (g_base->iVersion >= 2 && g_base->xCurrentTimeInt64 != nullptr) return g_base->xCurrentTimeInt64(g_base, out);
  double days = 0;
  const int rc = g_base->xCurrentTime(g_base, &days);
  *out = static_cast<sqlite3_int64>(days * 86400000.0);
  return rc;
}
int piece_set_system_call(sqlite3_vfs*, const char* name, sqlite3_syscall_ptr call) {
  return g_base->xSetSystemCall(g_base, name, call);
}
sqlite3_syscall_ptr piece_get_system_call(sqlite3_vfs*, const char* name) {
  return g_base->xGetSystemCall(g_base, name);
}
const char* piece_next_system_call(sqlite3_vfs*, const char* name) { return g_base->xNextSystemCall(g_base, name); }

}  // namespace

void install_file_system() {
  // The initialiser of a static local runs once even with concurrent callers; a failed
  // installation is not tried again.
  static const bool installed = [] {
    // Has to come before the registration below: afterwards the default would be this layer, and
    // its calls would forward to themselves without end.
    g_base = sqlite3_vfs_find(nullptr);
    if (g_base == nullptr) return false;
    // Static because SQLite keeps the pointer it is given rather than a copy.
    static sqlite3_vfs vfs{};
    // Promises no more than the base offers, since the version decides which of the later function
    // pointers SQLite may call.
    vfs.iVersion = std::min(g_base->iVersion, 3);
    // SQLite allocates this many bytes for each file it opens: our part, then the base's.
    vfs.szOsFile = static_cast<int>(sizeof(PieceFile)) + g_base->szOsFile;
    vfs.mxPathname = g_base->mxPathname;
    vfs.zName = "orvanta";
    vfs.xOpen = piece_open;
    vfs.xDelete = piece_delete;
    vfs.xAccess = piece_access;
    vfs.xFullPathname = piece_full_pathname;
    vfs.xDlOpen = piece_dl_open;
    vfs.xDlError = piece_dl_error;
    vfs.xDlSym = piece_dl_sym;
    vfs.xDlClose = piece_dl_close;
    vfs.xRandomness = piece_randomness;
    vfs.xSleep = piece_sleep;
    vfs.xCurrentTime = piece_current_time;
    vfs.xGetLastError = piece_get_last_error;
    if (vfs.iVersion >= 2) vfs.xCurrentTimeInt64 = piece_current_time_int64;
    if (vfs.iVersion >= 3) {
      vfs.xSetSystemCall = piece_set_system_call;
      vfs.xGetSystemCall = piece_get_system_call;
      vfs.xNextSystemCall = piece_next_system_call;
    }
    return sqlite3_vfs_register(&vfs, 1) == SQLITE_OK;
  }();
  (void)installed;
}

}  // namespace orv::db
