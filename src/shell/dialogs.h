// Native dialogs the page asks for. Each answers through its callback, on the thread that asked,
// once the user has closed the dialog; none blocks the event loop while it is open.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/codec.h"

namespace orv::shell {

struct DialogFilter {
  std::string name;                     // "PDF"
  std::vector<std::string> extensions;  // {"pdf"}, without the dot

  static constexpr std::string_view record_name = "DialogFilter";
  static constexpr auto fields() {
    return std::tuple{field("name", &DialogFilter::name), field("extensions", &DialogFilter::extensions)};
  }
};

// "plugin:dialog|open": a folder when `directory`, else one file matching one of the filters.
struct OpenDialogRequest {
  std::optional<bool> directory;
  std::optional<bool> multiple;
  std::optional<std::vector<DialogFilter>> filters;
  std::optional<std::string> title;
  std::optional<std::string> default_path;

  static constexpr std::string_view record_name = "OpenDialogOptions";
  static constexpr auto fields() {
    return std::tuple{field("directory", &OpenDialogRequest::directory),
                      field("multiple", &OpenDialogRequest::multiple), field("filters", &OpenDialogRequest::filters),
                      field("title", &OpenDialogRequest::title),
                      field("defaultPath", &OpenDialogRequest::default_path)};
  }
};

// "plugin:dialog|save": `default_path` is a proposed file name, or a whole path.
struct SaveDialogRequest {
  std::optional<std::vector<DialogFilter>> filters;
  std::optional<std::string> title;
  std::optional<std::string> default_path;

  static constexpr std::string_view record_name = "SaveDialogOptions";
  static constexpr auto fields() {
    return std::tuple{field("filters", &SaveDialogRequest::filters), field("title", &SaveDialogRequest::title),
                      field("defaultPath", &SaveDialogRequest::default_path)};
  }
};

// "plugin:dialog|message" and "plugin:dialog|confirm"; `kind` is "info", "warning" or "error".
struct MessageRequest {
  std::string message;
  std::optional<std::string> title;
  std::optional<std::string> kind;

  static constexpr std::string_view record_name = "MessageDialogOptions";
  static constexpr auto fields() {
    return std::tuple{field("message", &MessageRequest::message), field("title", &MessageRequest::title),
                      field("kind", &MessageRequest::kind)};
  }
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // The chosen path, or nothing when the user cancelled.
  virtual void open(const OpenDialogRequest& request, std::function<void(std::optional<std::string>)> done) = 0;
  virtual void save(const SaveDialogRequest& request, std::function<void(std::optional<std::string>)> done) = 0;
  virtual void message(const MessageRequest& request, std::function<void()> done) = 0;
  virtual void confirm(const MessageRequest& request, std::function<void(bool)> done) = 0;
};

}  // namespace orv::shell
