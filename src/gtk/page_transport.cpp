#include "gtk/page_transport.hpp"

#include <cmath>
#include <string_view>
#include <utility>

#include "gtk/local_pages.hpp"
#include "intake/refusals.hpp"
#include "intake/url.hpp"
#include "page/page_scripts.hpp"

namespace kelvara_vort::gtk {

using page::PageOutbox;

namespace {

void reply_now(WebKitScriptMessageReply* reply, JSCValue* message, const std::string& text) {
  g_autoptr(JSCValue) value = jsc_value_new_string(jsc_value_get_context(message), text.c_str());
  webkit_script_message_reply_return_value(reply, value);
}

std::string property_string(JSCValue* array, unsigned index) {
  g_autoptr(JSCValue) item = jsc_value_object_get_property_at_index(array, index);
  std::string text;
  if (jsc_value_is_string(item)) {
    g_autofree char* chars = jsc_value_to_string(item);
    text = chars;
  }
  return text;
}

std::optional<std::uint64_t> property_window(JSCValue* array, unsigned index) {
  g_autoptr(JSCValue) item = jsc_value_object_get_property_at_index(array, index);
  std::optional<std::uint64_t> number;
  if (jsc_value_is_number(item)) {
    double value = jsc_value_to_double(item);
    if (value >= 1 && value < 9007199254740992.0 && std::floor(value) == value) {
      number = static_cast<std::uint64_t>(value);
    }
  }
  return number;
}

// The application's own pages have a scheme of their own.
intake::Page page_at(std::string url) {
  auto parsed = intake::parse_url(url);
  if (parsed && parsed->scheme == kLocalScheme) return {.local = true, .url = {}};
  return {.url = std::move(url)};
}

}  // namespace

PageTransport::PageTransport(intake::Intake& intake)
    : intake_(intake),
      manager_(adopt(webkit_user_content_manager_new())),
      // Runs on whichever thread queues into an empty outbox, and only hands
      // the transport to the main loop, where the drain runs. Default priority,
      // not idle: while a page animates, the frame clock keeps the main loop
      // busy above idle priority and an idle drain would wait until the
      // animation stops. Sources of one priority run in the order they were
      // added, so one drain per turn keeps the order.
      outbox_([drained_on_main_loop = this] {
        g_idle_add_full(G_PRIORITY_DEFAULT, &PageTransport::drain_outbox, drained_on_main_loop, nullptr);
      }) {
  // The handler exists only in the private world: page scripts, and every
  // script of every frame, see no window.webkit at all.
  std::string signal = std::string("script-message-with-reply-received::") + page::kTransportHandler;
  g_signal_connect(manager_.get(), signal.c_str(), G_CALLBACK(&PageTransport::on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager_.get(), page::kTransportHandler,
                                                                          page::kTransportWorld);
  std::string relay(page::relay_script()), api(page::page_api_script());
  g_autoptr(WebKitUserScript) relay_user_script = webkit_user_script_new_for_world(
      relay.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      page::kTransportWorld, nullptr, nullptr);
  g_autoptr(WebKitUserScript) api_user_script =
      webkit_user_script_new(api.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager_.get(), relay_user_script);
  webkit_user_content_manager_add_script(manager_.get(), api_user_script);
}

void PageTransport::add_view(WebKitWebView* view, std::string label) {
  views_[next_view_++] = View{view, std::move(label)};
  g_object_weak_ref(G_OBJECT(view), &PageTransport::on_view_finalized, this);
}

void PageTransport::on_view_finalized(gpointer data, GObject* view) {
  auto* self = static_cast<PageTransport*>(data);
  std::erase_if(self->views_, [view](const auto& entry) {
    return G_OBJECT(entry.second.view) == view;
  });
}

gboolean PageTransport::on_message(WebKitUserContentManager*, JSCValue* message,
                                WebKitScriptMessageReply* reply, gpointer data) {
  auto* self = static_cast<PageTransport*>(data);
  if (jsc_value_is_string(message)) {
    // A new document's relay: it learns its window number from a script run
    // in its own view, the one thing the message itself cannot tell us.
    g_autoptr(JSCValue) nothing = jsc_value_new_null(jsc_value_get_context(message));
    webkit_script_message_reply_return_value(reply, nothing);
    self->tell_window_numbers();
    return TRUE;
  }
  self->serve(message, reply);
  return TRUE;
}

void PageTransport::tell_window_numbers() {
  for (const auto& [number, entry] : views_) {
    std::string script = page::window_number_script(number);
    webkit_web_view_evaluate_javascript(entry.view, script.c_str(), -1, page::kTransportWorld, nullptr, nullptr,
                                        nullptr, nullptr);
  }
}

void PageTransport::serve(JSCValue* message, WebKitScriptMessageReply* reply) {
  // A request refused before it is taken is answered in the reply; no
  // channel of its was ever opened, so nothing can be overtaken.
  auto refuse = [reply, message](const nlohmann::json& id, const claude::Answer& answer) {
    reply_now(reply, message, page::page_answer_text(id, answer));
  };
  if (!jsc_value_is_array(message)) {
    refuse(nullptr, claude::Answer::reject(intake::invalid_call_refusal()));
    return;
  }
  auto window = property_window(message, 0);
  intake::Caller caller;
  caller.document = page_at(property_string(message, 1));
  if (auto found = window ? views_.find(*window) : views_.end(); found != views_.end()) {
    const char* view_uri = webkit_web_view_get_uri(found->second.view);
    caller.view = page_at(view_uri ? view_uri : "");
    caller.window_label = found->second.label;
  }
  const PageOutbox::Address to{window.value_or(0), property_string(message, 2)};

  intake::Replies replies;
  replies.refuse = refuse;
  // From here the answer travels with the channel messages.
  replies.taken = [reply, message] {
    g_autoptr(JSCValue) nothing = jsc_value_new_null(jsc_value_get_context(message));
    webkit_script_message_reply_return_value(reply, nothing);
  };
  // These two run on command threads: they use the outbox and nothing else.
  replies.open_channel = page::page_channel_opener(outbox_, to);
  replies.answer = page::page_answerer(outbox_, to);
  intake_.take_page_call(caller, property_string(message, 3), std::move(replies));
}

gboolean PageTransport::drain_outbox(gpointer data) {
  static_cast<PageTransport*>(data)->deliver_channel_messages();
  return G_SOURCE_REMOVE;
}

void PageTransport::deliver_channel_messages() {
  for (const auto& delivery : outbox_.drain()) {
    auto found = views_.find(delivery.window);
    if (found == views_.end()) continue;  // the window is gone; so is its page
    webkit_web_view_evaluate_javascript(found->second.view, delivery.script.c_str(),
                                        static_cast<gssize>(delivery.script.size()), page::kTransportWorld,
                                        nullptr, nullptr, nullptr, nullptr);
  }
}

}  // namespace kelvara_vort::gtk
