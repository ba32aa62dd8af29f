# The progress bar of work that R itself loops over (a sharded search runs chunk
# by chunk on the caller). It looks and behaves as the native batch's bar
# (src/host/r_poll.cpp): on stderr, once the work has run for a second, so that
# quick work stays quiet and a long call shows one kind of bar whatever runs it.

# As the native bar: it appears after this many seconds, and is this wide.
progress_after_seconds <- 1
progress_width <- 50

# A bar over `total` units of work; `show` is the caller's progress flag. step()
# takes the units done so far, close() ends the bar (full when the work finished).
progress_bar <- function(show, total) {
  started <- elapsed_seconds()
  percent_shown <- -1
  draw <- function(percent) {
    if (percent == percent_shown) return(invisible())
    filled <- (percent * progress_width) %/% 100
    cat(sprintf("\r  |%s%s| %3d%%", strrep("=", filled), strrep(" ", progress_width - filled),
                percent), file = stderr())
    percent_shown <<- percent
  }
  list(step = function(done) {
         if (!show || total <= 0) return(invisible())
         if (percent_shown >= 0 || elapsed_seconds() - started >= progress_after_seconds) {
           draw(as.integer(floor(100 * done / total)))
         }
       },
       close = function(finished) {
         if (percent_shown < 0) return(invisible())
         if (finished) draw(100L)
         cat("\n", file = stderr())
       })
}

elapsed_seconds <- function() proc.time()[["elapsed"]]
