/*
 * Wraps the window driver's UI as enrollui's Window: OpenAppWindow makes the UI for a URL, and the
 * wrapper blocks until the UI's done channel closes, then forwards Close.
 */
#include "cmd/enrollui/app_window.h"

#include <utility>

#include "appwindow/ui.h"

namespace glent::enrollui {
namespace {

class AppWindow final : public Window {
 public:
  explicit AppWindow(std::unique_ptr<appwindow::UI> ui) : ui_(std::move(ui)) {}

  // Returns only once Receive yields no value; any value received is discarded.
  void WaitDone() override {
    // Nothing is ever sent on the channel; it only closes.
    while (ui_->Done().Receive().has_value()) {
    }
  }
  Status Close() override { return ui_->Close(); }

 private:
  std::unique_ptr<appwindow::UI> ui_;
};

}  // namespace

Result<std::unique_ptr<Window>> OpenAppWindow(const std::string& url, int width, int height) {
  Result<std::unique_ptr<appwindow::UI>> ui = appwindow::New(url, "", width, height, {});
  if (!ui) return Fail(std::move(ui.error()));
  return std::make_unique<AppWindow>(std::move(*ui));
}

}  // namespace glent::enrollui
