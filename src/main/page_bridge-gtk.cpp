#include <atomic>
#include <cmath>
#include <utility>

#include "main/access_list.hpp"
#include "main/shell-gtk.hpp"
#include "main/url.hpp"

namespace kelvara_vort::shell::gtk {

namespace {

// The reply of one call, answered exactly once on the main thread, whichever
// thread the answer comes from.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  void answer(std::string text) {
    if (answered_.exchange(true)) return;
    struct Hop {
      PendingReply* self;
      std::string text;
    };
    // g_main_context_invoke runs at once on the main thread and otherwise
    // queues an idle callback there; the reply object is only touched there.
    g_main_context_invoke(
        nullptr,
        [](gpointer data) -> gboolean {
          std::unique_ptr<Hop> hop(static_cast<Hop*>(data));
          hop->self->finish(hop->text);
          return G_SOURCE_REMOVE;
        },
        new Hop{this, std::move(text)});
  }

 private:
  void finish(const std::string& text) {
    JSCValue* value = jsc_value_new_string(context_, text.c_str());
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
    delete this;
  }
  ~PendingReply() = default;

  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  std::atomic<bool> answered_{false};
};

class PageChannel final : public claude::EventChannel {
 public:
  PageChannel(ChannelOutbox& outbox, std::uint64_t window, std::string document, std::uint32_t id)
      : outbox_(outbox), window_(window), document_(std::move(document)), id_(id) {}
  bool send(std::string json) override {
    outbox_.push({window_, document_, id_, std::move(json)});
    return true;
  }

 private:
  ChannelOutbox& outbox_;
  std::uint64_t window_;
  std::string document_;
  std::uint32_t id_;
};

std::string property_string(JSCValue* array, unsigned index) {
  JSCValue* item = jsc_value_object_get_property_at_index(array, index);
  std::string text;
  if (jsc_value_is_string(item)) {
    char* chars = jsc_value_to_string(item);
    text = chars;
    g_free(chars);
  }
  g_object_unref(item);
  return text;
}

std::optional<std::uint64_t> property_window(JSCValue* array, unsigned index) {
  JSCValue* item = jsc_value_object_get_property_at_index(array, index);
  std::optional<std::uint64_t> number;
  if (jsc_value_is_number(item)) {
    double value = jsc_value_to_double(item);
    if (value >= 1 && value < 9007199254740992.0 && std::floor(value) == value) {
      number = static_cast<std::uint64_t>(value);
    }
  }
  g_object_unref(item);
  return number;
}

Caller caller_for(std::string url, const std::string& label) {
  Caller caller;
  auto parsed = parse_url(url);
  caller.local = parsed && parsed->scheme == kLocalScheme;
  if (!caller.local) caller.url = std::move(url);
  caller.window_label = label;
  return caller;
}

}  // namespace

PageBridge::PageBridge(Dispatcher& dispatcher)
    : dispatcher_(dispatcher),
      manager_(webkit_user_content_manager_new()),
      outbox_([this] { g_idle_add(&PageBridge::drain_outbox, this); }) {
  // The handler exists only in the private world: page scripts, and every
  // script of every frame, see no window.webkit at all.
  std::string signal = std::string("script-message-with-reply-received::") + kBridgeHandler;
  g_signal_connect(manager_, signal.c_str(), G_CALLBACK(&PageBridge::on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager_, kBridgeHandler,
                                                                          kBridgeWorld);
  std::string relay(relay_script()), api(page_api_script());
  WebKitUserScript* relay_user_script = webkit_user_script_new_for_world(
      relay.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      kBridgeWorld, nullptr, nullptr);
  WebKitUserScript* api_user_script =
      webkit_user_script_new(api.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager_, relay_user_script);
  webkit_user_content_manager_add_script(manager_, api_user_script);
  webkit_user_script_unref(relay_user_script);
  webkit_user_script_unref(api_user_script);
}

void PageBridge::add_view(WebKitWebView* view, std::string label) {
  views_[next_view_++] = View{view, std::move(label)};
  g_object_weak_ref(G_OBJECT(view), &PageBridge::on_view_finalized, this);
}

void PageBridge::on_view_finalized(gpointer data, GObject* view) {
  auto* self = static_cast<PageBridge*>(data);
  std::erase_if(self->views_, [view](const auto& entry) {
    return G_OBJECT(entry.second.view) == view;
  });
}

gboolean PageBridge::on_message(WebKitUserContentManager*, JSCValue* message,
                                WebKitScriptMessageReply* reply, gpointer data) {
  auto* self = static_cast<PageBridge*>(data);
  if (jsc_value_is_string(message)) {
    // A new document's relay: it learns its window number from a script run
    // in its own view, the one thing the message itself cannot tell us.
    JSCValue* nothing = jsc_value_new_null(jsc_value_get_context(message));
    webkit_script_message_reply_return_value(reply, nothing);
    g_object_unref(nothing);
    self->tell_window_numbers();
    return TRUE;
  }
  self->serve(message, reply);
  return TRUE;
}

void PageBridge::tell_window_numbers() {
  for (const auto& [number, entry] : views_) {
    std::string script = window_number_script(number);
    webkit_web_view_evaluate_javascript(entry.view, script.c_str(), -1, kBridgeWorld, nullptr, nullptr,
                                        nullptr, nullptr);
  }
}

void PageBridge::serve(JSCValue* message, WebKitScriptMessageReply* reply) {
  auto* pending = new PendingReply(reply, jsc_value_get_context(message));
  auto refuse = [pending](const nlohmann::json& id, std::string_view text) {
    pending->answer(page_answer_text(id, claude::Answer::reject(text)));
  };
  if (!jsc_value_is_array(message)) {
    refuse(nullptr, "Invalid call");
    return;
  }
  auto window = property_window(message, 0);
  std::string document_url = property_string(message, 1);
  std::string document_token = property_string(message, 2);
  auto page_call = parse_page_call(property_string(message, 3));
  if (!page_call) {
    refuse(nullptr, "Invalid call");
    return;
  }
  auto found = window ? views_.find(*window) : views_.end();
  if (found == views_.end()) {
    refuse(page_call->id, access_refusal(page_call->command));
    return;
  }
  const View& view = found->second;
  const char* view_uri = webkit_web_view_get_uri(view.view);
  Caller view_caller = caller_for(view_uri ? view_uri : "", view.label);
  // The view's URL moves to the next page as soon as a navigation starts,
  // while the old document can still run scripts; the calling document's own
  // URL must pass the same check.
  if (!access_allowed(page_call->command, caller_for(document_url, view.label))) {
    refuse(page_call->id, access_refusal(page_call->command));
    return;
  }

  Call call;
  call.command = std::move(page_call->command);
  call.args = std::move(page_call->args);
  call.open_channel = [this, number = *window, document_token](std::uint32_t id) -> claude::ChannelHandle {
    return std::make_shared<PageChannel>(outbox_, number, document_token, id);
  };
  call.respond = [pending, id = std::move(page_call->id)](claude::Answer answer) {
    pending->answer(page_answer_text(id, answer));
  };
  serve_call(dispatcher_, view_caller, std::move(call));
}

gboolean PageBridge::drain_outbox(gpointer data) {
  static_cast<PageBridge*>(data)->deliver_channel_messages();
  return G_SOURCE_REMOVE;
}

void PageBridge::deliver_channel_messages() {
  for (const auto& delivery : outbox_.drain()) {
    auto found = views_.find(delivery.window);
    if (found == views_.end()) continue;  // the window is gone; so is its page
    webkit_web_view_evaluate_javascript(found->second.view, delivery.script.c_str(),
                                        static_cast<gssize>(delivery.script.size()), kBridgeWorld,
                                        nullptr, nullptr, nullptr, nullptr);
  }
}

}  // namespace kelvara_vort::shell::gtk
