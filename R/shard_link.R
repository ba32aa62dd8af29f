# Requests to the workers of a cluster, and their replies. The messages are
# those of the parallel package's socket workers (an "EXEC" of a function, whose
# "VALUE" reply echoes the request's tag), written and read here rather than by
# clusterCall so that:
# - every request carries an id of its own that its reply echoes: a reply with
#   another id answers an earlier call that was interrupted or timed out, and is
#   dropped, so no call ever takes another's answer;
# - a message is written and read whole, with interrupts held off, so that a
#   connection always stands between two messages and stays usable after one;
# - every wait has a deadline (getOption("vorn.worker_timeout")), and a worker
#   that misses it is named, instead of being waited for for ever;
# - a round sends to every worker before it waits for any, in pieces to all
#   at once, in the caller's byte order where the workers read it.

elapsed_seconds <- function() proc.time()[["elapsed"]]

# How long a round of requests may take before the worker that has not
# answered is given up: generous, since one request may build a tree over
# millions of rows, but finite, since a stopped worker never answers.
worker_timeout_default <- 600

# Written in pieces no larger than this, each once the socket can take more,
# so that a worker that stops reading makes the caller miss the deadline
# rather than block inside a write.
write_piece_bytes <- 2^20

request_counter <- new.env(parent = emptyenv())
request_counter$value <- 0

worker_timeout <- function() {
  value <- getOption("vorn.worker_timeout", worker_timeout_default)
  if (!is.numeric(value) || length(value) != 1 || is.na(value) || value <= 0) {
    stop_arg("getOption(\"vorn.worker_timeout\") must be a positive number of seconds, not ",
             shown(value))
  }
  value
}

# A link is an environment: the cluster `cl`, once greeted the workers' `pid`,
# `host` and whether each reads the caller's byte order (`native`), a `status`
# ("live" or "lost", or another that its owner gives) and, when lost, the
# message `lost` that says why; the tags of requests posted and not yet
# collected (`expected`), and the replies to them read while waiting for
# others (`kept`, by tag).
new_link <- function(cl) {
  link <- new.env(parent = emptyenv())
  link$cl <- cl
  link$status <- "live"
  link$expected <- character()
  link$kept <- list()
  link
}

# Asks the workers `workers` (numbers in the link's cluster) to run the package
# function `name`, worker workers[j] with the arguments args[[j]], and returns
# their values in that order. `what` says what the workers were asked, for the
# messages: an error on a worker stops with its name and message; a worker that
# misses the deadline or whose connection breaks stops with its name too.
# `args` may also be a function of j that makes args[[j]], for large requests:
# each is then made once the requests before it fill their sockets, so that
# the first workers start reading while the caller still makes the next.
round_trip <- function(link, workers, name, args, what) {
  # Posted first: collect_replies' exit handler would force the posting again.
  posted <- post_requests(link, workers, name, args, what)
  collect_replies(link, posted)
}

# The first half of a round trip: sends the requests and returns what
# collect_replies needs to wait for their replies. Other requests may be posted
# in between (a worker answers its requests in order); those not collected
# must be given up with forget_requests.
post_requests <- function(link, workers, name, args, what) {
  deadline <- elapsed_seconds() + worker_timeout()
  tags <- new_tags(length(workers))
  request <- function(j) {
    list(name = name, args = if (is.function(args)) args(j) else args[[j]], tag = tags[j])
  }
  posted <- list(workers = workers, tags = tags, deadline = deadline, what = what)
  # Expected from the start: a worker may answer before the others have their
  # requests.
  link$expected <- c(link$expected, tags)
  sent <- FALSE
  on.exit(if (!sent) forget_requests(link, posted))
  send_requests(link, workers, if (is.function(args)) request
                               else lapply(seq_along(workers), request), deadline, what)
  sent <- TRUE
  posted
}

# The second half: the values of posted requests, in their workers' order.
collect_replies <- function(link, posted) {
  on.exit(forget_requests(link, posted))
  values <- await_replies(link, posted$workers, posted$tags, posted$deadline, posted$what)
  failed <- which(vapply(values, inherits, logical(1), "vorn_worker_failure"))
  if (length(failed) > 0) {
    j <- failed[1]
    worker_error("failed", worker_name(link, posted$workers[j]), " could not ", posted$what,
                 ": ", values[[j]]$message)
  }
  values
}

# Gives up posted requests: their replies, kept or yet to come, are dropped.
forget_requests <- function(link, posted) {
  link$expected <- setdiff(link$expected, posted$tags)
  link$kept[posted$tags] <- NULL
}

# The same call on every worker of the link.
round_trip_all <- function(link, name, args, what) {
  workers <- seq_along(link$cl)
  round_trip(link, workers, name, rep(list(args), length(workers)), what)
}

# Learns who the link's workers are (process ids and hosts, for the messages)
# and whether they read the caller's own byte order, in which requests are then
# sent without XDR's byte swapping: a worker reads either format, whatever
# useXDR its cluster was made with. Each worker also sends its replies to the
# caller without Nagle's delay from then on (`nodelay`: how many of its
# sockets it set; see src/host/r_socket.h). `what` is what they are about to
# be asked.
greet <- function(link, what) {
  workers <- seq_along(link$cl)
  hello <- round_trip(link, workers, "shard_worker_whoami", lapply(workers, function(i) {
    list(port = caller_port(link$cl[[i]]$con))
  }), what)
  link$pid <- vapply(hello, `[[`, integer(1), "pid")
  link$host <- vapply(hello, `[[`, character(1), "host")
  link$native <- vapply(hello, `[[`, character(1), "endian") == .Platform$endian
  link$nodelay <- vapply(hello, `[[`, integer(1), "nodelay")
  invisible(link)
}

# The port on the caller's side of a worker's connection, which is the peer
# port of the worker's side, from the connection's description
# ("<-host:port" for the sockets a cluster accepts); NA when it does not say.
caller_port <- function(con) {
  description <- summary(con)$description
  port <- regmatches(description, regexec(":([0-9]+)$", description))
  if (length(port[[1]]) == 2) as.integer(port[[1]][2]) else NA_integer_
}

new_tags <- function(count) {
  first <- request_counter$value
  request_counter$value <- first + count
  sprintf("vorn-%d-%.0f", Sys.getpid(), first + seq_len(count))
}

# Sends requests[[j]] to worker workers[j], all of them together: a piece to
# each worker whose socket can take one, so that every worker starts reading
# at once and none waits for another's request to be written. With requests a
# function of j, requests(j) is made as the sockets of those before it fill.
send_requests <- function(link, workers, requests, deadline, what) {
  # Serializing may take a while and changes nothing: it stays interruptible
  # until a message is being written.
  make <- function(j) request_bytes(link, workers[j], requests(j))
  outcome <- if (is.function(requests)) {
    first <- make(1)
    suspendInterrupts(write_all(link, workers, c(list(first), vector("list", length(workers) - 1)),
                                deadline, what, make))
  } else {
    messages <- lapply(seq_along(workers), function(j) {
      request_bytes(link, workers[j], requests[[j]])
    })
    suspendInterrupts(write_all(link, workers, messages, deadline, what))
  }
  broken <- which(outcome$broken)
  halfway <- which(outcome$written > 0 & outcome$written < outcome$pieces)
  if (length(broken) > 0) {
    lose_worker(link, workers[broken[1]], what,
                "its connection is closed at the other end (writing to it failed)")
  }
  if (length(halfway) > 0) {
    lose_worker(link, workers[halfway[1]], what, paste0(
      "it stopped reading a request halfway and missed the deadline of ", worker_timeout(),
      " s (getOption(\"vorn.worker_timeout\"))"))
  }
  if (!is.null(outcome$failure)) stop(outcome$failure)
  untouched <- which(outcome$written == 0)
  if (length(untouched) > 0) timed_out(link, workers[untouched[1]], what, "take")
  invisible()
}

# A request as the parallel package's socket workers read it: an "EXEC" of
# on_worker, serialized in the caller's byte order where the worker reads it,
# in pieces of write_piece_bytes.
request_bytes <- function(link, i, request) {
  message <- list(type = "EXEC",
                  data = list(fun = on_worker, args = c(list(request$name), request$args),
                              return = TRUE, tag = request$tag),
                  tag = NULL)
  native <- if (is.null(link$native)) inherits(link$cl[[i]], "SOCK0node") else link$native[i]
  .Call(C_vorn_serialize, message, !native, write_piece_bytes)
}

# Writes the pieces messages[[j]] to worker workers[j] before the deadline;
# returns how many pieces each got of how many, whether its connection broke,
# and the error that stopped make, if any. Messages still NULL are made by
# make(j) in order, each when no socket can take a piece at once; once make
# fails, none is made and those begun are written to the end, so that every
# connection stands between two messages. A message is dropped once written.
# A worker that is writing a reply to an earlier request reads no more until
# that reply is read: replies that come in meanwhile are read and kept (see
# keep_reply), or both sides would wait for each other until the deadline.
write_all <- function(link, workers, messages, deadline, what, make = NULL) {
  cons <- lapply(link$cl[workers], `[[`, "con")
  # A message not yet made counts as one piece, none of it written.
  pieces <- pmax(lengths(messages), 1)
  written <- numeric(length(workers))
  broken <- logical(length(workers))
  made <- sum(lengths(messages) > 0)
  failure <- NULL
  repeat {
    open <- which(written < pieces & !broken & seq_along(workers) <= made)
    more <- made < length(workers) && is.null(failure)
    left <- deadline - elapsed_seconds()
    if ((length(open) == 0 && !more) || left <= 0) break
    # Each open socket twice: can it take a piece, has a reply come in?
    ready <- if (length(open) == 0) logical(0)
             else socketSelect(c(cons[open], cons[open]),
                               write = rep(c(TRUE, FALSE), each = length(open)),
                               timeout = if (more) 0 else left)
    replying <- open[ready[-seq_along(open)]]
    ready <- ready[seq_along(open)]
    for (j in replying) keep_reply(link, read_reply(link, workers[j], what))
    if (length(replying) > 0) next
    if (more && !any(ready)) {
      tryCatch({
        messages[made + 1] <- list(make(made + 1))
        pieces[made + 1] <- length(messages[[made + 1]])
        made <- made + 1
      }, error = function(e) failure <<- e)
      next
    }
    for (j in open[ready]) {
      # A broken connection also warns: the error says it all.
      broken[j] <- tryCatch({
        suppressWarnings(writeBin(messages[[j]][[written[j] + 1]], cons[[j]]))
        written[j] <- written[j] + 1
        if (written[j] == pieces[j]) messages[j] <- list(NULL)
        FALSE
      }, error = function(e) TRUE)
    }
  }
  list(written = written, pieces = pieces, broken = broken, failure = failure)
}

# Keeps a reply to a request that is still expected (posted, not yet
# collected) for its own collection, and drops any other.
keep_reply <- function(link, reply) {
  if (is.character(reply$tag) && reply$tag %in% link$expected) link$kept[[reply$tag]] <- reply
}

# Waits for the reply of each worker workers[j] to the request tagged tags[j],
# keeping or dropping replies to other requests (keep_reply).
await_replies <- function(link, workers, tags, deadline, what) {
  values <- vector("list", length(workers))
  kept <- which(tags %in% names(link$kept))
  for (j in kept) values[j] <- list(reply_value(link$kept[[tags[j]]]))
  waiting <- setdiff(seq_along(workers), kept)
  while (length(waiting) > 0) {
    left <- deadline - elapsed_seconds()
    cons <- lapply(link$cl[workers[waiting]], `[[`, "con")
    ready <- if (left > 0) socketSelect(cons, timeout = left) else FALSE
    if (!any(ready)) timed_out(link, workers[waiting[1]], what, "answer")
    for (j in waiting[ready]) {
      reply <- read_reply(link, workers[j], what)
      if (identical(reply$tag, tags[j])) {
        values[j] <- list(reply_value(reply))
        waiting <- setdiff(waiting, j)
      } else {
        keep_reply(link, reply)
      }
    }
  }
  values
}

read_reply <- function(link, i, what) {
  con <- link$cl[[i]]$con
  tryCatch(suspendInterrupts(unserialize(con)),
           error = function(e) {
             lose_worker(link, i, what, "its connection closed before it answered")
           })
}

# A reply's value; an error the worker's own loop caught (the function could
# not even be called) is a failure like any other.
reply_value <- function(reply) {
  if (isTRUE(reply$success)) return(reply$value)
  structure(list(message = paste(as.character(reply$value), collapse = " ")),
            class = "vorn_worker_failure")
}

# A worker that does not take or answer a request in time. Nothing is lost:
# its reply, should it come, is dropped by the next call, so the link stays
# live.
timed_out <- function(link, i, what, verb) {
  worker_error("timeout", worker_name(link, i), " did not ", verb, " a request within ",
               worker_timeout(),
           " s (getOption(\"vorn.worker_timeout\")) while asked to ", what,
           ": it may be stopped, overloaded or cut off; ",
           "its reply, if it comes, will be dropped")
}

# A worker whose connection broke, or that stopped reading in the middle of a
# request: the link can no longer be trusted and is lost for good. `cause` says
# what happened to the connection, in the user's terms.
lose_worker <- function(link, i, what, cause) {
  gone <- switch(worker_alive(link, i), yes = " cannot be reached: ", no = " has ended: ",
                 " has ended or cannot be reached: ")
  link$status <- "lost"
  link$lost <- paste0(worker_name(link, i), gone, cause, ", while it was asked to ", what)
  worker_error("lost", link$lost, "; stop the cluster and start a new one")
}

# An error about a worker, of class vorn_worker_<kind>: "failed" (the worker
# reported an error), "timeout" or "lost", so that callers can tell them apart.
worker_error <- function(kind, ...) {
  stop(structure(class = c(paste0("vorn_worker_", kind), "error", "condition"),
                 list(message = paste0(...), call = NULL)))
}

worker_name <- function(link, i) {
  where <- if (!is.null(link$pid)) {
    paste0(" (pid ", link$pid[i], " on ", link$host[i], ")")
  } else if (!is.null(link$cl[[i]]$host)) {
    paste0(" (on ", link$cl[[i]]$host, ")")
  }
  paste0("worker ", i, " of ", length(link$cl), where)
}

# Whether worker i's process is still there, "yes" or "no", or "unknown":
# only processes whose id is known, on the caller's own host, can be looked at.
# A process that is ending closes its connections before it is gone: one
# whose connection just broke is given a moment (worker_end_seconds) to go.
worker_alive <- function(link, i) {
  if (is.null(link$pid) || link$host[i] != Sys.info()[["nodename"]]) return("unknown")
  give_up <- elapsed_seconds() + worker_end_seconds
  while (process_alive(link$pid[i]) && elapsed_seconds() < give_up) Sys.sleep(0.02)
  if (process_alive(link$pid[i])) "yes" else "no"
}

worker_end_seconds <- 1

# A process that was killed but not yet reaped still takes signals: where
# /proc tells, a zombie counts as gone.
process_alive <- function(pid) {
  status <- file.path("/proc", pid, "status")
  if (file.exists(status)) {
    state <- grep("^State:", readLines(status, warn = FALSE), value = TRUE)
    return(!any(grepl("^State:\\s*[ZX]", state)))
  }
  tools::pskill(pid, 0L)
}

# ---- clusters ---------------------------------------------------------------

check_cluster <- function(cl) {
  if (!inherits(cl, "cluster") || length(cl) < 1) {
    stop_arg("cl must be a cluster of the parallel package with at least one worker, ",
             "as made by parallel::makeCluster(), not ", class(cl)[1])
  }
  sockets <- vapply(cl, function(node) inherits(node$con, "sockconn"), logical(1))
  if (!all(sockets)) {
    stop_arg("cl must be a cluster whose workers are reached by sockets (as made by ",
             "parallel::makePSOCKcluster() or makeForkCluster()); worker ", which(!sockets)[1],
             " of ", length(cl), " is a ", class(cl[[which(!sockets)[1]]])[1])
  }
  closed <- which(!cluster_live(cl))
  if (length(closed) > 0) {
    stop_arg("the cluster is stopped: the connection to worker ", closed[1], " of ", length(cl),
             " is closed")
  }
}

# Whether each worker's connection is still the live one it was.
cluster_live <- function(cl) vapply(cl, function(node) connection_live(node$con), logical(1))

# Whether con is still the open connection it was made as. A connection saved
# with an object and restored by readRDS, or one whose number was reused after
# it was closed, has the number of another connection (perhaps one of the
# user's files): its identity (the pointer R keeps beside the number) differs.
connection_live <- function(con) {
  tryCatch({
    now <- getConnection(as.integer(con))
    identical(attr(now, "conn_id"), attr(con, "conn_id")) && isOpen(now)
  }, error = function(e) FALSE)
}

