// GLib, GStreamer and libsmbclient keep process-wide allocations (type system, plug-in registry,
// thread pools, talloc contexts) that they never free; LeakSanitizer builds of this suite ignore
// leaks reached only from them.
extern "C" const char* __lsan_default_suppressions();

extern "C" const char* __lsan_default_suppressions() {
    return "leak:libglib-2.0.so\n"
           "leak:libgobject-2.0.so\n"
           "leak:libgstreamer-1.0.so\n"
           "leak:libgstbase-1.0.so\n"
           "leak:libgstpbutils-1.0.so\n"
           "leak:libgsttag-1.0.so\n"
           "leak:libgstvideo-1.0.so\n"
           "leak:libgstapp-1.0.so\n"
           "leak:/usr/lib/x86_64-linux-gnu/gstreamer-1.0/\n"
           "leak:__vasprintf_internal\n"
           "leak:libtalloc.so\n"
           "leak:libsmbclient.so\n"
           "leak:libsmbconf.so\n"
           "leak:libsamba-util.so\n";
}
