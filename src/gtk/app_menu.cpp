#include "gtk/app_menu.hpp"

#include <string>

#include "gtk/gobject.hpp"

namespace kelvara_vort::gtk {

namespace {

// The customers read Czech; these are the words GNOME's own Czech
// translations use for the same items.
constexpr const char* kFullScreenLabel = "Celá obrazovka";
constexpr const char* kAboutLabel = "O aplikaci Kelvara VORT";
constexpr const char* kQuitLabel = "Ukončit";
// What a screen reader says for the button and its menu, and the button's
// tooltip. GTK names neither: without it Orca reads the widget's class.
constexpr const char* kMenuLabel = "Hlavní nabídka";
constexpr const char* kLogoLabel = "Logo Kelvara VORT";
constexpr const char* kAboutDialogKey = "vort-about-dialog";

void set_accessible_label(GtkWidget* widget, const char* label) {
  gtk_accessible_update_property(GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_PROPERTY_LABEL, label, -1);
}

// The image among `widget`'s descendants that shows `icon_name`.
GtkWidget* find_icon(GtkWidget* widget, const char* icon_name) {
  for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
    if (GTK_IS_IMAGE(child) && g_strcmp0(gtk_image_get_icon_name(GTK_IMAGE(child)), icon_name) == 0) return child;
    if (GtkWidget* found = find_icon(child, icon_name)) return found;
  }
  return nullptr;
}

GtkWidget* new_about_dialog(const intake::Deployment& deployment) {
  const std::string site = "https://" + deployment.agency_host + "/";
  const std::string name(intake::kProductName);
  GtkWidget* dialog = gtk_about_dialog_new();
  g_object_set(dialog, "program-name", name.c_str(), "version", deployment.app_version.c_str(), "logo-icon-name",
               deployment.app_id.c_str(), "website", site.c_str(), "website-label", deployment.agency_host.c_str(),
               "title", kAboutLabel, nullptr);
  // GTK names the dialog's texts and buttons itself, but not its logo, which
  // a screen reader would otherwise announce by the widget's class.
  if (GtkWidget* logo = find_icon(dialog, deployment.app_id.c_str())) set_accessible_label(logo, kLogoLabel);
  return dialog;
}

// One About dialog per window, shown again when asked for again (what
// gtk_show_about_dialog() does, which gives no way to reach its logo).
void show_about(GSimpleAction*, GVariant*, gpointer data) {
  const auto* deployment = static_cast<const intake::Deployment*>(data);
  GtkApplication* app = GTK_APPLICATION(g_application_get_default());
  GtkWindow* parent = app ? gtk_application_get_active_window(app) : nullptr;
  static GtkWidget* without_parent = nullptr;
  auto* dialog = GTK_WIDGET(parent ? g_object_get_data(G_OBJECT(parent), kAboutDialogKey) : without_parent);
  if (!dialog) {
    dialog = new_about_dialog(*deployment);
    gtk_window_set_hide_on_close(GTK_WINDOW(dialog), TRUE);
    if (parent) {
      gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
      gtk_window_set_transient_for(GTK_WINDOW(dialog), parent);
      gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
      g_object_set_data_full(G_OBJECT(parent), kAboutDialogKey, g_object_ref(dialog), g_object_unref);
    } else {
      without_parent = dialog;
    }
  }
  gtk_window_present(GTK_WINDOW(dialog));
}

void quit(GSimpleAction*, GVariant*, gpointer app) { g_application_quit(G_APPLICATION(app)); }

void toggle_fullscreen(GSimpleAction*, GVariant*, gpointer window) {
  if (gtk_window_is_fullscreen(GTK_WINDOW(window))) {
    gtk_window_unfullscreen(GTK_WINDOW(window));
  } else {
    gtk_window_fullscreen(GTK_WINDOW(window));
  }
}

// The menu's check mark follows the window, whoever changed its state.
void on_fullscreened(GtkWindow* window, GParamSpec*, gpointer action) {
  g_simple_action_set_state(G_SIMPLE_ACTION(action), g_variant_new_boolean(gtk_window_is_fullscreen(window)));
}

void close_window(GSimpleAction*, GVariant*, gpointer window) { gtk_window_close(GTK_WINDOW(window)); }

void add_close_action(GtkWindow* window) {
  auto action = adopt(g_simple_action_new("close", nullptr));
  g_signal_connect(action.get(), "activate", G_CALLBACK(close_window), window);
  g_action_map_add_action(G_ACTION_MAP(window), G_ACTION(action.get()));
}

void add_fullscreen_action(GtkWindow* window) {
  auto action = adopt(g_simple_action_new_stateful("fullscreen", nullptr, g_variant_new_boolean(FALSE)));
  g_signal_connect(action.get(), "activate", G_CALLBACK(toggle_fullscreen), window);
  g_signal_connect_object(window, "notify::fullscreened", G_CALLBACK(on_fullscreened), action.get(),
                          G_CONNECT_DEFAULT);
  g_action_map_add_action(G_ACTION_MAP(window), G_ACTION(action.get()));
}

GMenuModel* new_primary_menu() {
  GMenu* menu = g_menu_new();
  g_autoptr(GMenu) view = g_menu_new();
  g_menu_append(view, kFullScreenLabel, "win.fullscreen");
  g_menu_append_section(menu, nullptr, G_MENU_MODEL(view));
  g_autoptr(GMenu) app = g_menu_new();
  g_menu_append(app, kAboutLabel, "app.about");
  g_menu_append(app, kQuitLabel, "app.quit");
  g_menu_append_section(menu, nullptr, G_MENU_MODEL(app));
  return G_MENU_MODEL(menu);
}

}  // namespace

void add_application_actions(GtkApplication* app, const intake::Deployment& deployment) {
  const GActionEntry entries[] = {
      {"about", show_about, nullptr, nullptr, nullptr, {}},
  };
  g_action_map_add_action_entries(G_ACTION_MAP(app), entries, G_N_ELEMENTS(entries),
                                  const_cast<intake::Deployment*>(&deployment));
  const GActionEntry quit_entry[] = {{"quit", quit, nullptr, nullptr, nullptr, {}}};
  g_action_map_add_action_entries(G_ACTION_MAP(app), quit_entry, 1, app);

  const char* quit_keys[] = {"<Control>q", nullptr};
  const char* close_keys[] = {"<Control>w", nullptr};
  const char* fullscreen_keys[] = {"F11", nullptr};
  gtk_application_set_accels_for_action(app, "app.quit", quit_keys);
  gtk_application_set_accels_for_action(app, "win.close", close_keys);
  gtk_application_set_accels_for_action(app, "win.fullscreen", fullscreen_keys);
}

GtkWidget* add_window_menu(GtkWindow* window) {
  add_close_action(window);
  add_fullscreen_action(window);

  GtkWidget* button = gtk_menu_button_new();
  gtk_menu_button_set_icon_name(GTK_MENU_BUTTON(button), "open-menu-symbolic");
  gtk_menu_button_set_primary(GTK_MENU_BUTTON(button), TRUE);  // F10 opens it
  gtk_widget_set_tooltip_text(button, kMenuLabel);
  auto menu = adopt(new_primary_menu());
  gtk_menu_button_set_menu_model(GTK_MENU_BUTTON(button), menu.get());
  set_accessible_label(button, kMenuLabel);
  set_accessible_label(GTK_WIDGET(gtk_menu_button_get_popover(GTK_MENU_BUTTON(button))), kMenuLabel);

  GtkWidget* bar = gtk_header_bar_new();
  gtk_header_bar_pack_end(GTK_HEADER_BAR(bar), button);
  gtk_window_set_titlebar(window, bar);
  return bar;
}

}  // namespace kelvara_vort::gtk
