// The alert over GTK 3, loaded with dlopen when the first alert is shown.
#include "platform/alert.h"

#include <dlfcn.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>

namespace Quoventa::Platform {
namespace {

constexpr int kHelpResponse = 1;

// The few GTK entry points the alert uses, resolved from the shared library.
// The declarations in the GTK headers give the types; nothing links to GTK.
struct Gtk {
  decltype(&gtk_init_check) init_check = nullptr;
  decltype(&gtk_message_dialog_new) message_dialog_new = nullptr;
  decltype(&gtk_message_dialog_format_secondary_text) format_secondary_text = nullptr;
  decltype(&gtk_window_set_title) window_set_title = nullptr;
  decltype(&gtk_window_set_keep_above) window_set_keep_above = nullptr;
  decltype(&gtk_dialog_add_button) dialog_add_button = nullptr;
  decltype(&gtk_dialog_set_default_response) dialog_set_default_response = nullptr;
  decltype(&gtk_dialog_run) dialog_run = nullptr;
  decltype(&gtk_widget_destroy) widget_destroy = nullptr;
  decltype(&gtk_events_pending) events_pending = nullptr;
  decltype(&gtk_main_iteration) main_iteration = nullptr;
};

template <typename F>
bool Resolve(void* library, const char* name, F& out) {
  out = reinterpret_cast<F>(dlsym(library, name));
  return out != nullptr;
}

bool HasDisplay() {
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (display != nullptr && *display != '\0') || (wayland != nullptr && *wayland != '\0');
}

// GTK with an open display, or nullptr. Without a display GTK is not even
// loaded. Otherwise it is loaded and initialised once, success or not: GTK
// cannot be unloaded or initialised a second time.
const Gtk* LoadGtk() {
  if (!HasDisplay()) return nullptr;
  static const Gtk* loaded = []() -> const Gtk* {
    void* library = dlopen("libgtk-3.so.0", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return nullptr;
    static Gtk gtk;
    const bool resolved =
        Resolve(library, "gtk_init_check", gtk.init_check) &&
        Resolve(library, "gtk_message_dialog_new", gtk.message_dialog_new) &&
        Resolve(library, "gtk_message_dialog_format_secondary_text", gtk.format_secondary_text) &&
        Resolve(library, "gtk_window_set_title", gtk.window_set_title) &&
        Resolve(library, "gtk_window_set_keep_above", gtk.window_set_keep_above) &&
        Resolve(library, "gtk_dialog_add_button", gtk.dialog_add_button) &&
        Resolve(library, "gtk_dialog_set_default_response", gtk.dialog_set_default_response) &&
        Resolve(library, "gtk_dialog_run", gtk.dialog_run) &&
        Resolve(library, "gtk_widget_destroy", gtk.widget_destroy) &&
        Resolve(library, "gtk_events_pending", gtk.events_pending) &&
        Resolve(library, "gtk_main_iteration", gtk.main_iteration);
    if (!resolved || !gtk.init_check(nullptr, nullptr)) return nullptr;
    return &gtk;
  }();
  return loaded;
}

void ShowOnStandardError(const AlertOptions& options) {
  std::fprintf(stderr, "%s\n%s\n%s\n", options.caption.c_str(), options.title.c_str(),
               options.informative.c_str());
  std::fflush(stderr);
}

}  // namespace

AlertResult ShowAlert(const AlertOptions& options) {
  const Gtk* gtk = LoadGtk();
  if (gtk == nullptr) {
    ShowOnStandardError(options);
    return AlertResult::kTextOnly;
  }
  // Plain casts: GTK's checked cast macros would need libgobject at link time.
  GtkWidget* dialog = gtk->message_dialog_new(
      nullptr, GTK_DIALOG_MODAL, options.info_icon ? GTK_MESSAGE_INFO : GTK_MESSAGE_WARNING,
      GTK_BUTTONS_NONE, "%s", options.title.c_str());
  gtk->format_secondary_text(reinterpret_cast<GtkMessageDialog*>(dialog), "%s", options.informative.c_str());
  gtk->window_set_title(reinterpret_cast<GtkWindow*>(dialog), options.caption.c_str());
  gtk->window_set_keep_above(reinterpret_cast<GtkWindow*>(dialog), TRUE);
  if (options.help) gtk->dialog_add_button(reinterpret_cast<GtkDialog*>(dialog), "_Help", kHelpResponse);
  gtk->dialog_add_button(reinterpret_cast<GtkDialog*>(dialog), options.button.c_str(), GTK_RESPONSE_CLOSE);
  gtk->dialog_set_default_response(reinterpret_cast<GtkDialog*>(dialog), GTK_RESPONSE_CLOSE);

  // The help button answers and leaves the alert open; any other response
  // (the button, Escape, the window's close box) ends it.
  while (gtk->dialog_run(reinterpret_cast<GtkDialog*>(dialog)) == kHelpResponse) {
    if (options.help) options.help();
  }
  gtk->widget_destroy(dialog);
  while (gtk->events_pending()) gtk->main_iteration();
  return AlertResult::kWindow;
}

}  // namespace Quoventa::Platform
