// The open-file dialog of the desktop portal on Linux: the desktop's own
// dialog (KDE's on KDE, GNOME's on GNOME, the one a sandbox lets through),
// asked for over the session bus with GDBus
// (org.freedesktop.portal.FileChooser.OpenFile) and shown by the portal's
// process, not this one. Tried before GTK's own dialog
// (open_dialog_gtk.cpp): with no display, no session bus or no portal, or
// when the portal fails, it answers CHOICE_UNAVAILABLE with the reason and
// GTK's dialog is shown instead. It starts in the folder of the save opened
// last, the memory GTK's dialog shares (last_folder.cpp).
//
// The toolkit's header comes first: it defines TRUE as -1 where nothing has
// defined it yet; nothing here uses GLib's TRUE.
#include <allegro.h>
#include <xalleg.h>

#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>

#include "run/last_folder.h"
#include "run/open_dialog.h"
#include "run/session_bus.h"

// The portal, where it serves the session bus.
static const char PORTAL[] = "org.freedesktop.portal.Desktop";
static const char PORTAL_PATH[] = "/org/freedesktop/portal/desktop";
static const char FILE_CHOOSER[] = "org.freedesktop.portal.FileChooser";
static const char REQUEST[] = "org.freedesktop.portal.Request";
// The last part of the request's object path, ours to choose.
static const char TOKEN[] = "zkt_editor_open";

// The codes of a Request's Response.
enum : guint32 {
    RESPONSE_CHOSEN = 0,      // the user chose: the results hold the file
    RESPONSE_CANCELLED = 1,   // the user closed the dialog without a file
    // 2: ended another way (the portal failed)
    NO_RESPONSE = 0xFFFFFFFF, // none came yet
};

// A reason for CHOICE_UNAVAILABLE, with GLib's error, which is freed.
static CHOICE unavailable(std::string *why, const char *what, GError *error)
{
    *why = std::string("the desktop portal's open-file dialog: ") + what;
    if (error) {
        *why += std::string(": ") + error->message;
        g_error_free(error);
    }
    return CHOICE_UNAVAILABLE;
}

// Whether the environment names a display: without one the editor's window
// cannot open either, and GTK's dialog says so.
static bool display_named()
{
    const char *x = getenv("DISPLAY");
    const char *wayland = getenv("WAYLAND_DISPLAY");
    return (x && x[0]) || (wayland && wayland[0]);
}

// A connection of the dialog's own to the session bus, closed when the
// dialog is done: its requests and signals are not mixed with GTK's, and
// the bus going away never ends the editor (GLib's shared connection raises
// SIGTERM then). Null, with the reason in *error, when there is none.
static GDBusConnection *connect_session_bus(GError **error)
{
    char *address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, error);
    if (!address) return nullptr;
    GDBusConnection *bus = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, error);
    g_free(address);
    return bus;
}

// The version of the portal's file chooser: one call, which the bus answers
// at once (ServiceUnknown) when nothing provides the portal, and which starts
// the portal when the bus can. 0, with the reason in *error, when none
// answers.
static guint32 file_chooser_version(GDBusConnection *bus, GError **error)
{
    GVariant *reply = g_dbus_connection_call_sync(
        bus, PORTAL, PORTAL_PATH, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", FILE_CHOOSER, "version"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error);
    if (!reply) return 0;
    GVariant *value = nullptr;
    g_variant_get(reply, "(v)", &value);
    guint32 version = g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)
                          ? g_variant_get_uint32(value)
                          : 0;
    g_variant_unref(value);
    g_variant_unref(reply);
    if (version == 0)
        g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_INVALID_DATA,
                            "its version is not a number");
    return version;
}

// Closes a connection of connect_session_bus.
static void disconnect(GDBusConnection *bus)
{
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
}

// The decision: a connection to the session bus where the portal's file
// chooser answers; null, with the reason, where it does not. Nothing is
// asked of any bus where none is named (the harness's runs, a console
// without a desktop), nor where there is no display.
static GDBusConnection *portal_bus(std::string *why)
{
    if (!display_named()) {
        unavailable(why, "no display", nullptr);
        return nullptr;
    }
    if (!session_bus_named()) {
        unavailable(why, "no session bus", nullptr);
        return nullptr;
    }
    GError *error = nullptr;
    GDBusConnection *bus = connect_session_bus(&error);
    if (!bus) {
        unavailable(why, "cannot reach the session bus", error);
        return nullptr;
    }
    if (file_chooser_version(bus, &error) == 0) {
        unavailable(why, "no portal answers", error);
        disconnect(bus);
        return nullptr;
    }
    return bus;
}

bool portal_file_chooser_answers(std::string *why)
{
    GDBusConnection *bus = portal_bus(why);
    if (bus) disconnect(bus);
    return bus != nullptr;
}

// The window the dialog is for, as the portal names it: "x11:" and its id
// in hexadecimal. The dialog comes before the editor's window opens
// (run_editor), so there is none to name yet, and the portal is given ""
// (no parent); were it shown over the window, it would name it.
static std::string parent_window()
{
    Window window = _xwin.wm_window ? _xwin.wm_window : _xwin.window;
    if (!window) return std::string();
    char text[32];
    snprintf(text, sizeof text, "x11:%lx", static_cast<unsigned long>(window));
    return text;
}

// The object path of the request the portal makes for our call: our unique
// name on the bus without its ':' and with '_' for each '.', then the token.
static std::string request_path(GDBusConnection *bus)
{
    std::string sender = g_dbus_connection_get_unique_name(bus) + 1;
    for (char &c : sender)
        if (c == '.') c = '_';
    return std::string(PORTAL_PATH) + "/request/" + sender + "/" + TOKEN;
}

// What the wait for the portal's answer has seen.
struct PORTAL_WAIT {
    guint32 response;    // NO_RESPONSE until the Response comes
    GVariant *results;   // its results (owned), once it has come
    bool portal_gone;    // the portal left the bus, or the bus went
};

static void on_response(GDBusConnection *, const char *, const char *, const char *,
                        const char *, GVariant *parameters, gpointer data)
{
    PORTAL_WAIT *wait = static_cast<PORTAL_WAIT *>(data);
    if (wait->response != NO_RESPONSE) return;
    g_variant_get(parameters, "(u@a{sv})", &wait->response, &wait->results);
}

static void on_owner_changed(GDBusConnection *, const char *, const char *, const char *,
                             const char *, GVariant *parameters, gpointer data)
{
    const char *name, *old_owner, *new_owner;
    g_variant_get(parameters, "(&s&s&s)", &name, &old_owner, &new_owner);
    if (!new_owner[0]) static_cast<PORTAL_WAIT *>(data)->portal_gone = true;
}

static void on_closed(GDBusConnection *, gboolean, GError *, gpointer data)
{
    static_cast<PORTAL_WAIT *>(data)->portal_gone = true;
}

// Listens for the Response of the request at path.
static guint subscribe_response(GDBusConnection *bus, const std::string &path,
                                PORTAL_WAIT *wait)
{
    return g_dbus_connection_signal_subscribe(bus, PORTAL, REQUEST, "Response", path.c_str(),
                                              nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                              on_response, wait, nullptr);
}

// The options of OpenFile: our token, the filter GTK's dialog has, and the
// folder of the save opened last (a byte string ending in its NUL).
static GVariant *open_options()
{
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(TOKEN));
    g_variant_builder_add(&options, "{sv}", "filters",
                          g_variant_new_parsed("[('All Files (*.*)', [(uint32 0, '*')])]"));
    std::string folder = last_save_folder();
    if (!folder.empty())
        g_variant_builder_add(&options, "{sv}", "current_folder",
                              g_variant_new_bytestring(folder.c_str()));
    return g_variant_builder_end(&options);
}

// What the Response says: the chosen file's path, a cancel, or a failure.
static CHOICE take_response(const PORTAL_WAIT &wait, std::string *path, std::string *why)
{
    if (wait.response == RESPONSE_CANCELLED) return CHOICE_CANCELLED;
    if (wait.response != RESPONSE_CHOSEN) {
        char text[64];
        snprintf(text, sizeof text, "it ended with response %u", wait.response);
        return unavailable(why, text, nullptr);
    }
    const char **uris = nullptr;
    if (!g_variant_lookup(wait.results, "uris", "^a&s", &uris) || !uris[0]) {
        g_free(uris);
        return unavailable(why, "it gave no file", nullptr);
    }
    char *name = g_filename_from_uri(uris[0], nullptr, nullptr);
    CHOICE choice = FILE_CHOSEN;
    if (name) {
        *path = name;
    } else {
        *why = std::string("the open-file dialog chose \"") + uris[0] +
               "\", which is not a file on this computer; choose a save on a local disk";
        choice = CHOICE_FAILED;
    }
    g_free(name);
    g_free(uris);
    return choice;
}

// Asks the portal for the dialog and waits for its answer. The Response
// is listened for before the call, at the request's path the portal will
// use, so that it cannot come unheard; an older portal that answers with
// another path is listened to there.
static CHOICE ask_portal(GDBusConnection *bus, std::string *path, std::string *why)
{
    PORTAL_WAIT wait = {NO_RESPONSE, nullptr, false};
    std::string expected = request_path(bus);
    guint response = subscribe_response(bus, expected, &wait);
    guint owner = g_dbus_connection_signal_subscribe(
        bus, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
        "/org/freedesktop/DBus", PORTAL, G_DBUS_SIGNAL_FLAGS_NONE, on_owner_changed, &wait,
        nullptr);
    gulong closed = g_signal_connect(bus, "closed", G_CALLBACK(on_closed), &wait);

    GError *error = nullptr;
    GVariant *reply = g_dbus_connection_call_sync(
        bus, PORTAL, PORTAL_PATH, FILE_CHOOSER, "OpenFile",
        g_variant_new("(ss@a{sv})", parent_window().c_str(), "Open", open_options()),
        G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    CHOICE choice = CHOICE_UNAVAILABLE;
    if (!reply) {
        unavailable(why, "OpenFile failed", error);
    } else {
        const char *handle = nullptr;
        g_variant_get(reply, "(&o)", &handle);
        if (expected != handle) {
            g_dbus_connection_signal_unsubscribe(bus, response);
            response = subscribe_response(bus, handle, &wait);
        }
        g_variant_unref(reply);
        while (wait.response == NO_RESPONSE && !wait.portal_gone)
            g_main_context_iteration(g_main_context_get_thread_default(), true);
        choice = wait.response != NO_RESPONSE
                     ? take_response(wait, path, why)
                     : unavailable(why, "the portal left the bus before it answered", nullptr);
    }
    g_signal_handler_disconnect(bus, closed);
    g_dbus_connection_signal_unsubscribe(bus, owner);
    g_dbus_connection_signal_unsubscribe(bus, response);
    if (wait.results) g_variant_unref(wait.results);
    return choice;
}

static CHOICE choose_with_portal(std::string *path, std::string *why)
{
    // The signals are handed to the thread's default context at the time
    // they are subscribed, and the connection's own to the one at its
    // making: a context of the dialog's own, pushed for the wait, so that
    // nothing else of the program's runs meanwhile.
    GMainContext *context = g_main_context_new();
    g_main_context_push_thread_default(context);
    CHOICE choice = CHOICE_UNAVAILABLE;
    GDBusConnection *bus = portal_bus(why);
    if (bus) {
        choice = ask_portal(bus, path, why);
        disconnect(bus);
    }
    // what the connection still had queued for the context
    while (g_main_context_iteration(context, false)) {
    }
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    return choice;
}

// The memory of the save's folder is GTK's dialog's too (last_folder.cpp);
// remember_save tells it once.
const OPEN_DIALOG portal_open_dialog = {choose_with_portal, remember_save_folder};
