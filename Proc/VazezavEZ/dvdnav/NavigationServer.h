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
  bool Answer(navproto::Message type, const std::string& payload, navproto::Message* replyType, std::string* reply);

 private:
  void PutState(navproto::Writer& writer) const;
  // Keeps the stream tables of the title being read while the navigation is in it.
  void NoteTitleTables();
  // The stream tables as a Streams request made now is answered: u8 known, then the tables.
  void PutTitleTables(navproto::Writer& writer) const;

  DVDContext* ctx_ = nullptr;
  // The plug-in reads ahead of what it hands out, so the navigation may have left
  // the title (for a menu, say) by the time the title parser asks about its
  // streams: it is answered from the title as last seen. Restarting, seeking and
  // every batch read inside the title renew them.
  StreamTables titleTables_;
  bool titleTablesKnown_ = false;
};
