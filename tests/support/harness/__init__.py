"""What the Python tests, the demo and the benchmarks share: a display for a
window (Xvfb or a headless Weston), the loopback HTTPS server, the fake
`claude` and a few process helpers. The C++ suites have theirs beside this
folder (tests/support/*.hpp).

Scripts outside tests/ put tests/support on sys.path and import from here;
nothing here depends on the build tree."""
