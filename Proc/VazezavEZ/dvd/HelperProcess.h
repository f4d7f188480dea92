// One navigation helper process (vazezav-dvdnav) and the socket to it.
//
// The helper is the program named by VAZEZAV_DVDNAV_HELPER, else
// ../libexec/vazezav-dvdnav beside the file that holds this code (the plug-in,
// or a program linked with it). It is started without a shell, with nothing
// inherited but its end of the socket and its standard error, and it dies with
// the host. Every answer must come within the deadline (VAZEZAV_DVDNAV_DEADLINE
// seconds, 30 by default: a real drive may first have to spin up); a helper that
// dies, closes the socket or says nothing in time is killed and reaped, and every
// later call fails. Nothing here throws.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "navproto/Protocol.h"

constexpr char kDvdnavHelperVariable[] = "VAZEZAV_DVDNAV_HELPER";
constexpr char kDvdnavDeadlineVariable[] = "VAZEZAV_DVDNAV_DEADLINE";
constexpr int kDefaultDeadlineSeconds = 30;

class HelperProcess {
 public:
  // A started helper that answered Hello with this protocol's version, or null
  // with the cause in *why (when given).
  static std::unique_ptr<HelperProcess> Start(std::string* why = nullptr);
  // Kills the helper if it still runs and reaps it.
  ~HelperProcess();
  HelperProcess(const HelperProcess&) = delete;
  HelperProcess& operator=(const HelperProcess&) = delete;

  // Sends a request and takes its reply, which must be of type `expected`. False
  // when the helper is gone or fails: it is then stopped for good.
  bool Call(navproto::Message request, const std::string& payload, navproto::Message expected, std::string* reply);
  // The two halves of Call, for a request whose reply is taken later.
  bool Send(navproto::Message request, const std::string& payload);
  bool Receive(navproto::Message expected, std::string* reply);
  // Stops the helper for good (after an answer that did not hold up, say).
  void Stop(const char* why);
  bool Running() const { return pid_ > 0; }
  // Why the helper was stopped, with how it had ended if it died first; empty while
  // it runs or when its owner stopped it.
  const std::string& StopReason() const { return stopReason_; }

  // The helper program that Start runs.
  static std::string ProgramPath();

 private:
  HelperProcess(pid_t pid, int fd) : pid_(pid), fd_(fd) {}

  pid_t pid_;
  int fd_;
  int deadlineMs_ = kDefaultDeadlineSeconds * 1000;
  std::string stopReason_;
};
