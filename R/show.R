# Looking at a tree: a short block, the statistics, the library's printout.

# The printout of a tree as deep as its data is long indents every line by its
# depth: past this many bytes it stops, whatever the line limit, as no console
# shows that much text.
print_byte_limit <- 2^26

print.vorn_tree <- function(x, full = FALSE, points = FALSE, max = getOption("max.print"), ...) {
  check_tree(x)
  full <- check_flag(full, "full")
  points <- check_flag(points, "points")
  if (!is.null(x$file) && !.Call(C_vorn_is_live, x$ptr)) {
    cat("<vorn_tree> read from '", x$file, "'; its native part is gone: call vorn_load() again\n",
        sep = "")
    return(invisible(x))
  }
  ptr <- native_ptr(x)
  if (x$type == "brute") {
    # No tree, so no printout beyond this block.
    cat("<vorn_tree> ", kind_text(x$type), " over ", points_text(x$n, x$d), "\n", auto_text(x),
        "  no tree: every query measures every point, exactly\n", memory_text(ptr), sep = "")
    return(invisible(x))
  }
  if (full) {
    print_full(ptr, points, if (identical(max, Inf)) Inf else check_whole(max, "max", least = 0))
    return(invisible(x))
  }
  st <- .Call(C_vorn_stats, ptr)
  cat("<vorn_tree> ", kind_text(x$type), " over ", points_text(x$n, x$d), "\n", sep = "")
  cat(auto_text(x))
  cat("  split rule: ", rule_text(x$split, "split"),
      if (x$type == "bd") paste0(", shrink rule: ", rule_text(x$shrink, "shrink")),
      ", bucket size: ", x$bucket_size, "\n", sep = "")
  cat("  ", st$n_leaves, " leaves (", st$n_empty_leaves, " empty), ", st$n_splits, " splits",
      if (x$type == "bd") paste0(", ", st$n_shrinks, " shrinks"), ", depth ", st$max_depth,
      "\n", sep = "")
  cat(memory_text(ptr))
  if (!is.null(x$file)) cat("  read from '", x$file, "'\n", sep = "")
  invisible(x)
}

# The library's printout, at most max lines of it. The library writes it to a
# file, which R then shows; it stops writing at the limit, and says how many
# lines it left out.
print_full <- function(ptr, points, max) {
  out <- tempfile("vorn-print-")
  on.exit(unlink(out))
  lines <- .Call(C_vorn_print, ptr, out, points, max, print_byte_limit)
  writeLines(readLines(out))
  left_out <- lines[2] - lines[1]
  if (left_out > 0) {
    cat(" [ reached ", if (lines[1] < max) paste0(print_byte_limit / 2^20, " MiB of text")
                       else paste0("max = ", max, " lines"),
        " -- omitted ", format(left_out, scientific = FALSE), " of ",
        format(lines[2], scientific = FALSE), " lines ]\n", sep = "")
  }
}

# The memory behind the object's pointer, which object.size() does not see.
memory_text <- function(ptr) {
  bytes <- .Call(C_vorn_memory, ptr)
  paste0("  native memory: ", bytes_text(sum(bytes)), " (nodes ", bytes_text(bytes[["nodes"]]),
         ", coordinates ", bytes_text(bytes[["coordinates"]]), ", order ",
         bytes_text(bytes[["order"]]), ")\n")
}

bytes_text <- function(bytes) {
  units <- c("bytes", "KiB", "MiB", "GiB", "TiB")
  power <- if (bytes < 1024) 0 else min(floor(log(bytes, 1024)), length(units) - 1)
  if (power == 0) return(paste(bytes, "bytes"))
  paste(format(round(bytes / 1024^power, 1), nsmall = 1), units[power + 1])
}

# What a tree object is: "kd-tree", "bd-tree" or "brute-force set".
kind_text <- function(type) if (type == "brute") "brute-force set" else paste0(type, "-tree")

points_text <- function(n, d) {
  paste0(n, " point", if (n != 1) "s", " in ", d, " dimension", if (d != 1) "s")
}

rule_text <- function(rule, what) {
  if (is.na(rule)) "not recorded in the file"
  else if (rule == "suggest") paste0("suggest (", suggested[[what]], ")")
  else rule
}

# A brute-force set has no tree statistics: only its size. Both report the
# native memory in bytes.
summary.vorn_tree <- function(object, ...) {
  ptr <- native_ptr(object)
  stats <- if (object$type == "brute") list(dim = object$d, n_points = object$n)
           else .Call(C_vorn_stats, ptr)
  bytes <- .Call(C_vorn_memory, ptr)
  memory <- list(memory_nodes = bytes[["nodes"]], memory_coordinates = bytes[["coordinates"]],
                 memory_order = bytes[["order"]])
  structure(c(stats, memory), class = "summary.vorn_tree")
}

print.summary.vorn_tree <- function(x, ...) {
  labels <- c(dim = "dimension", n_points = "points", bucket_size = "bucket size",
              n_leaves = "leaves", n_empty_leaves = "empty leaves", n_splits = "splits",
              n_shrinks = "shrinks", max_depth = "depth", aspect_sum = "aspect ratio sum",
              aspect_mean = "aspect ratio mean", memory_nodes = "native bytes: nodes",
              memory_coordinates = "native bytes: coordinates",
              memory_order = "native bytes: order")
  bytes <- startsWith(names(x), "memory_")
  values <- vapply(seq_along(x), function(i) {
    if (bytes[i]) format(x[[i]], scientific = FALSE) else format(x[[i]], digits = 6)
  }, "")
  names(values) <- names(x)
  cat(if (is.null(x$n_leaves)) "vorn brute-force set statistics\n" else "vorn tree statistics\n")
  cat(paste0("  ", format(labels[names(values)]), "  ", values, "\n"), sep = "")
  invisible(x)
}
