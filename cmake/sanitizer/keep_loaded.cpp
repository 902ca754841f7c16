// Preloaded into the checked build's screen tests: dlclose() leaves every library loaded, so the
// leak check at exit still scans the globals of libraries that were closed before it (Mesa's
// OpenGL driver is closed with the X display; what its globals held would otherwise look lost and
// be reported from an "<unknown module>" that no suppression can name).
extern "C" int dlclose(void *)
{
    return 0;
}
