#pragma once
// The clipboard as the Wayland pasters need it. Internal to the Linux
// platform code.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "core/result.h"

namespace voxtari::platform::wayland {

// What became of a text offered to the clipboard.
enum class Offer {
  taken,    // the clipboard holds it
  refused,  // the compositor keeps the clipboard from us for now
};

class TextClipboard {
 public:
  virtual ~TextClipboard() = default;

  // The clipboard's text, or nothing when it holds none or when what it
  // holds cannot be known now.
  virtual Result<std::optional<std::string>> read() = 0;

  // Puts `text` on the clipboard (ill-formed UTF-8 replaced by U+FFFD) and
  // returns once it is there, or once the compositor has refused it. A
  // refused text is put there as soon as the compositor lets us, unless
  // another has been offered since.
  virtual Result<Offer> try_offer(const std::string& text) = 0;

  // try_offer, with a refusal as an error.
  Result<void> offer(const std::string& text);

  // Waits until an application has asked for the text offered last, or
  // `until` has come; true when one did. A clipboard that
  // cannot tell answers false at once.
  virtual bool wait_for_request(std::chrono::steady_clock::time_point until) = 0;
};

// Through wl-copy and wl-paste (the data-control protocol), which work
// whichever client has the focus.
//
// Thread safety: any thread.
std::unique_ptr<TextClipboard> make_data_control_clipboard();

// Through this program's own toolkit clipboard, on the default main
// context, which must be running. Wayland lets only the client with the
// keyboard focus set the clipboard and tells only it what the clipboard
// holds, so while none of this program's windows has the keyboard a read
// answers nothing and an offer is refused; a refused text is offered again
// when one of them gets the keyboard.
//
// Thread safety: any thread but the main loop's.
std::unique_ptr<TextClipboard> make_toolkit_clipboard();

}  // namespace voxtari::platform::wayland
