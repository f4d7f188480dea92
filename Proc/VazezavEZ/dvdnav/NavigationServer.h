// The navigation helper's side of the protocol: one navigation context, and the
// answer to each request made of it. It runs the helper's layer (DVDContext, the
// title byte stream) and is what the helper program serves on its socket; the
// fuzz target of the helper's code drives it directly. Nothing here throws.
#pragma once

#include <memory>
#include <string>

#include "dvdnav/DVDContext.h"
#include "navproto/Protocol.h"

class NavigationServer {
 public:
  NavigationServer() = default;
  NavigationServer(const NavigationServer&) = delete;
  NavigationServer& operator=(const NavigationServer&) = delete;

  // The reply to one request; false for a request it does not know or cannot
  // decode, which ends the conversation.
  bool Answer(navproto::Message type, const std::string& payload, navproto::Message* replyType, std::string* reply);

 private:
  std::string Open(const navproto::OpenRequest& request);
  std::string Restart(const navproto::RestartRequest& request);
  std::string Read(const navproto::ReadRequest& request);
  std::string Seek(const navproto::SeekRequest& request);
  std::string Streams();
  std::string Chapters(const navproto::ChaptersRequest& request);
  std::string Attributes(const navproto::AttributesRequest& request);

  navproto::Disc Disc() const;
  navproto::Place Place() const;
  // Keeps the stream tables of the title being read while the navigation is in it.
  void NoteTitleTables();
  // The stream tables as a Streams request made now is answered; false when unknown.
  bool TitleTables(StreamTables* tables) const;

  std::unique_ptr<DVDContext> ctx_;
  // The plug-in reads ahead of what it hands out, so the navigation may have left
  // the title (for a menu, say) by the time the title parser asks about its
  // streams: it is answered from the title as last seen. Restarting, seeking and
  // every batch read inside the title renew them.
  StreamTables titleTables_;
  bool titleTablesKnown_ = false;
};
