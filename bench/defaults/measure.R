# What the R scripts of this folder share: the process's own memory figures and the
# generated points, read as raw doubles in R's layout straight into one vector
# that becomes the matrix (no second copy).
status_mb <- function(field) {
  line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"), value = TRUE)
  as.numeric(gsub("[^0-9]", "", line)) / 1024
}
read_points <- function(file, rows, d) {
  x <- readBin(file, "double", rows * d)
  dim(x) <- c(rows, d)
  x
}
