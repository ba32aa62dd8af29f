#include "host/r_message.h"

#include <algorithm>
#include <cstring>

namespace {

// Where serialized bytes go: counted only (pieces is null), or copied into
// the raw vectors of the list pieces, of `size` bytes each but the last.
struct Sink {
  SEXP pieces;
  R_xlen_t size;
  R_xlen_t count;
};

void sinkBytes(R_outpstream_t stream, void* bytes, int length) {
  auto* sink = static_cast<Sink*>(stream->data);
  const auto* from = static_cast<const unsigned char*>(bytes);
  R_xlen_t left = length;
  while (sink->pieces != R_NilValue && left > 0) {
    R_xlen_t at = sink->count / sink->size;
    if (at >= XLENGTH(sink->pieces)) {
      Rf_error("VORN: internal error: an object serialized to more bytes than counted");
    }
    SEXP piece = VECTOR_ELT(sink->pieces, at);
    R_xlen_t offset = sink->count % sink->size;
    R_xlen_t step = std::min(left, XLENGTH(piece) - offset);
    std::memcpy(RAW(piece) + offset, from, static_cast<size_t>(step));
    from += step;
    left -= step;
    sink->count += step;
  }
  if (sink->pieces == R_NilValue) sink->count += length;
}

void sinkChar(R_outpstream_t stream, int c) {
  auto byte = static_cast<unsigned char>(c);
  sinkBytes(stream, &byte, 1);
}

// Serializes object into sink as serialize(object, NULL) does.
void serializeInto(SEXP object, bool xdr, Sink* sink) {
  R_outpstream_st stream;
  R_InitOutPStream(&stream, sink, xdr ? R_pstream_xdr_format : R_pstream_binary_format, 3, sinkChar,
                   sinkBytes, nullptr, R_NilValue);
  R_Serialize(object, &stream);
}

}  // namespace

extern "C" SEXP vorn_serialize(SEXP object, SEXP xdr, SEXP piece) {
  bool swapped = Rf_asLogical(xdr) != 0;
  double size = Rf_asReal(piece);
  if (!(size >= 1 && size <= R_XLEN_T_MAX)) {
    Rf_error("VORN: internal error: pieces of a message need at least one byte each");
  }
  Sink counted{R_NilValue, static_cast<R_xlen_t>(size), 0};
  serializeInto(object, swapped, &counted);
  R_xlen_t total = counted.count;
  R_xlen_t count = (total + counted.size - 1) / counted.size;
  SEXP pieces = PROTECT(Rf_allocVector(VECSXP, count));
  for (R_xlen_t i = 0; i < count; i++) {
    SET_VECTOR_ELT(pieces, i,
                   Rf_allocVector(RAWSXP, std::min(counted.size, total - i * counted.size)));
  }
  Sink copied{pieces, counted.size, 0};
  serializeInto(object, swapped, &copied);
  // A short second pass would send the rest of the last piece unwritten.
  if (copied.count != total) {
    Rf_error("VORN: internal error: an object serialized to fewer bytes than counted");
  }
  UNPROTECT(1);
  return pieces;
}
