// libsmbclient keeps process-wide state (its configuration and talloc contexts) for the life of the
// process; LeakSanitizer would report it at exit under the sanitizer builds.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libtalloc.so\nleak:libsmbclient.so\nleak:libsmbconf.so\nleak:libsamba-util.so\n";
}
