// Spare AVPacket structures, kept by each thread and shared by the whole process.
//
// Every packet read needs an AVPacket of its own, because the host packet
// (DataPacketFF) keeps it for as long as the host holds the packet. Allocating
// and freeing one per packet was most of what reading cost on top of
// libavformat, so a released host packet leaves its AVPacket here, unreferenced,
// and the next packet read takes it instead of allocating.
//
// Each thread keeps a few spares of its own, so that reading and releasing
// packets on one thread takes no lock; what a thread releases beyond those, and
// what it still keeps when it ends, goes to a store the whole process shares,
// where any thread's next packet finds it. A structure is handed out again only
// after the host packet that held it was released, on whichever thread.
//
// The store belongs to the host library and lives as long as the process: a
// packet may outlive the parser that read it and be released on any thread.
// A shell is an ordinary av_packet_alloc packet, so whoever takes one may free
// it with av_packet_free instead of giving it back.
#pragma once

struct AVPacket;

namespace Talvek::PacketShells {

// A blank packet, as av_packet_alloc leaves one; null when out of memory.
AVPacket* Take();

// Takes `packet` over (null is ignored): unreferences it and keeps it for a
// later Take, or frees it when the stores already hold enough spares.
void Give(AVPacket* packet);

}  // namespace Talvek::PacketShells
