// The navigation helper's side of the protocol: one navigation context, and the
// answer to each request made of it. It runs the in-process layer (DVDContext,
// the title byte stream) and is what the helper program serves on its socket;
// the fuzz target of the helper's code drives it directly. Nothing here throws.
#pragma once

#include <string>

#include "dvdnav/DVDContext.h"
#include "dvdnav/Protocol.h"

class NavigationServer {
 public:
  NavigationServer() = default;
  ~NavigationServer() { close_dvd_context(&ctx_); }
  NavigationServer(const NavigationServer&) = delete;
  NavigationServer& operator=(const NavigationServer&) = delete;

  // The reply to one request; false for a request it does not know or cannot
  // decode, which ends the conversation.
  bool Answer(navproto::Message type, const std::string& payload, navproto::Message* replyType,
              std::string* reply);

 private:
  void PutState(navproto::Writer& writer) const;

  DVDContext* ctx_ = nullptr;
};
