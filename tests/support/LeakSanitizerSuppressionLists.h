#pragma once

// Lines for the LeakSanitizer suppressions that each test program returns from its
// __lsan_default_suppressions(): libraries that keep process-wide allocations they never free.

// GLib and GStreamer: the type system, the plug-in registry, thread pools.
#define QUILLMOOR_GSTREAMER_LEAK_SUPPRESSIONS         \
    "leak:libglib-2.0.so\n"                           \
    "leak:libgobject-2.0.so\n"                        \
    "leak:libgstreamer-1.0.so\n"                      \
    "leak:libgstbase-1.0.so\n"                        \
    "leak:libgstpbutils-1.0.so\n"                     \
    "leak:libgsttag-1.0.so\n"                         \
    "leak:libgstvideo-1.0.so\n"                       \
    "leak:libgstapp-1.0.so\n"                         \
    "leak:/usr/lib/x86_64-linux-gnu/gstreamer-1.0/\n" \
    "leak:__vasprintf_internal\n"

// libsmbclient: its configuration and talloc contexts.
#define QUILLMOOR_SMBCLIENT_LEAK_SUPPRESSIONS \
    "leak:libtalloc.so\nleak:libsmbclient.so\nleak:libsmbconf.so\nleak:libsamba-util.so\n"
