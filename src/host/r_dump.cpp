#include "host/r_dump.h"

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <new>

#include "host/caught.h"
#include "host/r_held.h"
#include "host/r_tree.h"
#include "io/dump.h"
#include "tree/bd_tree.h"

// As in every entry: arguments and R objects first, the C++ work in helpers
// that catch everything and leave a message, the report once nothing is held.

namespace {

using qel_r::RTree;

// Only a regular file has an end: a directory cannot be read as text, and a
// device such as /dev/zero or a pipe could feed the reader for ever.
void checkRegularFile(const char* file) {
  struct stat info;
  if (stat(file, &info) != 0) Rf_error("VORN: cannot open '%s': no such file", file);
  if (S_ISDIR(info.st_mode)) Rf_error("VORN: '%s' is a directory, not a file", file);
  if (!S_ISREG(info.st_mode)) {
    Rf_error("VORN: '%s' is not a regular file (a device, pipe or socket has no end to read)",
             file);
  }
}

// What vorn_load holds while the reader runs; all of it is released by
// endRead, whichever way the reader leaves.
struct LoadJob {
  std::ifstream* in = nullptr;
  RTree* made = nullptr;
  void* room = nullptr;  // the reader builds the tree here, so that a fatal report,
                         // which skips the new-expression's own cleanup, leaks nothing
  char failure[R_MESSAGE_SIZE] = "";
};

void startRead(LoadJob& job, const char* file) {
  bool opened = qel_r::caught(
      [&] {
        job.made = new RTree;
        job.made->fromDump = true;
        job.room = ::operator new(sizeof(QELbd_tree));
        job.in = new std::ifstream(file, std::ios::in | std::ios::binary);
        return true;
      },
      false, job.failure, "opening '%s'", file);
  if (opened && !job.in->is_open()) {
    std::snprintf(job.failure, R_MESSAGE_SIZE, "Cannot open '%s'", file);
  }
}

// A dump may hold shrinking nodes only if it is read as a bd-tree, which reads
// a kd-tree's dump just as well.
SEXP readTree(void* data) {
  LoadJob& job = *static_cast<LoadJob*>(data);
  qel_r::caught(
      [&] {
        QELkd_tree* tree = new (job.room) QELbd_tree(*job.in);
        job.room = nullptr;
        job.made->tree = tree;
        job.made->points = tree->points;
        return true;
      },
      false, job.failure, "reading a tree");
  return R_NilValue;
}

void endRead(void* data, Rboolean jump) {
  LoadJob& job = *static_cast<LoadJob*>(data);
  delete job.in;
  job.in = nullptr;
  ::operator delete(job.room);  // still ours only if no tree was made in it
  job.room = nullptr;
  if (jump || job.failure[0] != '\0') {
    delete job.made;
    job.made = nullptr;
  }
}

// The dump is written at full precision, so that the points, cuts and bounds
// read back bit for bit.
void writeDump(QELkd_tree& tree, const char* file, char* failure) {
  qel_r::writeCaught(
      file, [&](std::ostream& out) { qelDumpTree(tree, QELtrue, out, QEL_EXACT_PRECISION); },
      failure, "writing '%s'", file);
}

}  // namespace

extern "C" SEXP vorn_load(SEXP path) {
  const char* file = qel_r::filePath(path);
  checkRegularFile(file);
  SEXP cont = PROTECT(R_MakeUnwindCont());
  SEXP ptr = PROTECT(R_MakeExternalPtr(nullptr, qel_r::treeTag(), R_NilValue));
  R_RegisterCFinalizerEx(ptr, qel_r::finalizeTree, TRUE);
  LoadJob job;
  startRead(job, file);
  if (job.failure[0] == '\0') {
    // A refused text is reported by the reader, which longjmps: endRead then
    // releases everything on the way out.
    R_UnwindProtect(readTree, &job, endRead, &job, cont);
  } else {
    endRead(&job, FALSE);
  }
  if (job.failure[0] != '\0') Rf_error("VORN: %s", job.failure);
  R_SetExternalPtrAddr(ptr, job.made);
  UNPROTECT(2);
  return ptr;
}

extern "C" SEXP vorn_write(SEXP ptr, SEXP path) {
  QELkd_tree& tree = qelTreeWithEntriesOfR(ptr);
  const char* file = qel_r::filePath(path);
  char failure[R_MESSAGE_SIZE] = "";
  writeDump(tree, file, failure);
  if (failure[0] != '\0') Rf_error("VORN: %s", failure);
  return R_NilValue;
}
