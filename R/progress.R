# The progress bar of work that R itself loops over (a sharded search runs chunk
# by chunk on the caller): the native batch's own bar (src/host/r_poll.cpp),
# driven from here, so that a long call shows one kind of bar whatever runs it.

# A bar over `total` units of work; `show` is the caller's progress flag. step()
# takes the units done so far, close() ends the bar (full when the work finished).
progress_bar <- function(show, total) {
  bar <- .Call(C_vorn_bar_start, show)
  list(step = function(done) invisible(.Call(C_vorn_bar_step, bar, done, total)),
       close = function(finished) invisible(.Call(C_vorn_bar_close, bar, finished)))
}
