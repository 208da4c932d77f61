# The fuzz targets: fuzz/<name>.cpp with its seed corpus in fuzz/corpus/<name>/.
# Shared by the libFuzzer build (fuzz/) and the corpus regression of the
# normal build (tests/fuzz-corpus/).
set(VORT_FUZZ_TARGETS
  command_args
  run_file
  bridge_request
  base64
  attachment_name
  stream_translator)
set(VORT_FUZZ_DIR "${CMAKE_SOURCE_DIR}/fuzz")
