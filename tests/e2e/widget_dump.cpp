#include "widget_dump.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>

#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

namespace vort_e2e {

namespace {

using nlohmann::json;

std::string string_property(GObject* object, const char* name) {
  if (!g_object_class_find_property(G_OBJECT_GET_CLASS(object), name)) return "";
  g_autofree char* value = nullptr;
  g_object_get(object, name, &value, nullptr);
  return value ? value : "";
}

json menu_items(GMenuModel* model) {
  json items = json::array();
  for (int i = 0; model && i < g_menu_model_get_n_items(model); ++i) {
    g_autofree char* label = nullptr;
    g_autofree char* action = nullptr;
    g_menu_model_get_item_attribute(model, i, G_MENU_ATTRIBUTE_LABEL, "s", &label);
    g_menu_model_get_item_attribute(model, i, G_MENU_ATTRIBUTE_ACTION, "s", &action);
    if (label) items.push_back({{"label", label}, {"action", action ? action : ""}});
    g_autoptr(GMenuModel) section = g_menu_model_get_item_link(model, i, G_MENU_LINK_SECTION);
    if (section) {
      for (auto& item : menu_items(section)) items.push_back(item);
    }
  }
  return items;
}

json describe(GtkWidget* widget, GtkWidget* native) {
  json node = {{"type", G_OBJECT_TYPE_NAME(widget)},
               {"mapped", static_cast<bool>(gtk_widget_get_mapped(widget))},
               {"focus", static_cast<bool>(gtk_widget_has_focus(widget))}};
  graphene_rect_t bounds;
  if (gtk_widget_compute_bounds(widget, native, &bounds)) {
    node["bounds"] = {bounds.origin.x, bounds.origin.y, bounds.size.width, bounds.size.height};
  }
  for (const char* name : {"label", "text", "title", "program-name", "version", "website", "logo-icon-name",
                           "icon-name", "tooltip-text"}) {
    std::string value = string_property(G_OBJECT(widget), name);
    if (!value.empty()) node[name] = value;
  }
  if (GTK_IS_MENU_BUTTON(widget)) {
    node["primary"] = static_cast<bool>(gtk_menu_button_get_primary(GTK_MENU_BUTTON(widget)));
    node["menu"] = menu_items(gtk_menu_button_get_menu_model(GTK_MENU_BUTTON(widget)));
  }
  if (GTK_IS_WINDOW(widget)) {
    node["fullscreened"] = static_cast<bool>(gtk_window_is_fullscreen(GTK_WINDOW(widget)));
    int width = 0;
    int height = 0;
    gtk_window_get_default_size(GTK_WINDOW(widget), &width, &height);
    node["default_size"] = {width, height};
  }
  json children = json::array();
  for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
    // Popovers are surfaces of their own: listed on their own below.
    if (GTK_IS_NATIVE(child)) continue;
    children.push_back(describe(child, native));
  }
  if (!children.empty()) node["children"] = std::move(children);
  return node;
}

void collect_popovers(GtkWidget* widget, json& out) {
  for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
    if (GTK_IS_POPOVER(child)) out.push_back(describe(child, child));
    collect_popovers(child, out);
  }
}

gboolean dump(gpointer) {
  json windows = json::array();
  json popovers = json::array();
  GListModel* toplevels = gtk_window_get_toplevels();  // GTK's own list: not ours to release
  for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
    g_autoptr(GtkWidget) window = GTK_WIDGET(g_list_model_get_item(toplevels, i));
    if (!gtk_widget_get_visible(window)) continue;
    windows.push_back(describe(window, window));
    collect_popovers(window, popovers);
  }
  json accels = json::object();
  auto* app = GTK_APPLICATION(g_application_get_default());
  for (const char* action : {"app.about", "app.quit", "win.close", "win.fullscreen"}) {
    g_auto(GStrv) keys = app ? gtk_application_get_accels_for_action(app, action) : nullptr;
    accels[action] = json::array();
    for (int i = 0; keys && keys[i]; ++i) accels[action].push_back(keys[i]);
  }
  static int sequence = 0;
  const json document = {{"sequence", ++sequence},
                         {"prgname", g_get_prgname()},
                         {"accels", accels},
                         {"windows", windows},
                         {"popovers", popovers}};
  const std::string path = g_getenv("VORT_E2E_WIDGETS");
  const std::string temporary = path + ".tmp";
  std::ofstream(temporary) << document.dump();
  std::rename(temporary.c_str(), path.c_str());
  return G_SOURCE_CONTINUE;
}

}  // namespace

void install_widget_dump() {
  if (!g_getenv("VORT_E2E_WIDGETS")) return;
  g_unix_signal_add(SIGUSR2, dump, nullptr);
}

}  // namespace vort_e2e
