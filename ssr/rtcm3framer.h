#pragma once

// RTCM 3 transport layer over a byte stream (RTCM 10403.3, section 4):
// preamble 0xD3, 6 reserved bits, 10-bit payload length, payload, CRC-24Q
// over all of that. The framer takes the stream in pieces of any size and
// hands out the frames whose CRC matches. Whatever lies between them (line
// noise, a frame cut by a reconnect, the tail of a frame the connection
// joined in the middle of, a frame with a bad CRC) is skipped byte by byte
// until the next valid frame, and counted.
//
// Memory is fixed: the buffer holds two frames of the largest size. A
// candidate frame is only a preamble with zero reserved bits (RTCM 10403.3,
// 4.1: "reserved, set to 000000"); any other 0xD3 is skipped at once, so a
// stray 0xD3 in the tail of a cut frame only rarely makes the framer wait
// for a long frame that is not there.

#include <cstddef>
#include <cstdint>

struct Rtcm3Frame {
  const unsigned char* payload{};  // valid until the next feed() or next()
  size_t length{};                 // [bytes] 0..1023
  int messageType{};               // first 12 bits of the payload; 0 below 2 bytes
};

class Rtcm3Framer {
 public:
  static constexpr unsigned char kPreamble = 0xD3;
  static constexpr size_t kMaxPayload = 1023;                 // 10-bit length [bytes]
  static constexpr size_t kMaxFrame = 3 + kMaxPayload + 3;     // header, payload, CRC [bytes]

  // Takes bytes of the stream; returns how many it took, fewer than size
  // once the buffer is full: take the frames with next() and feed the rest.
  size_t feed(const unsigned char* data, size_t size);

  // The next frame with a matching CRC, skipping what is no frame; false
  // when the buffered bytes hold no complete frame yet.
  bool next(Rtcm3Frame& frame);

  // Feeds all of data and calls onFrame(const Rtcm3Frame&) for every frame.
  template <class Handler>
  void push(const unsigned char* data, size_t size, Handler&& onFrame) {
    Rtcm3Frame frame;
    while (size > 0) {
      const size_t taken = feed(data, size);
      data += taken;
      size -= taken;
      while (next(frame)) onFrame(static_cast<const Rtcm3Frame&>(frame));
    }
  }

  // The stream ended (a lost connection): the bytes of an unfinished frame
  // are counted as skipped and dropped, so that the next connection's bytes
  // never complete a frame of the last one.
  void reset();

  uint64_t frames() const { return frameCount; }              // valid frames handed out
  uint64_t badFrames() const { return badFrameCount; }        // complete candidates with a bad CRC
  uint64_t skippedBytes() const { return skippedByteCount; }  // bytes outside valid frames
  size_t buffered() const { return pendingEnd - pendingBegin; }      // [bytes] awaiting a frame

 private:
  void skip(size_t n);

  static constexpr size_t kBufferSize = 2 * kMaxFrame;
  unsigned char pending[kBufferSize];
  size_t pendingBegin{};  // first byte not yet used
  size_t pendingEnd{};    // one past the last byte received
  uint64_t frameCount{};
  uint64_t badFrameCount{};
  uint64_t skippedByteCount{};
};
