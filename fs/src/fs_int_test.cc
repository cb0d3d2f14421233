/*
 * Checks the wire format of the request, response and data packet filters byte by byte, and how
 * they treat bad lengths. Expected bytes are built by hand from big-endian words and padded
 * strings, so encoding is compared with the layout itself and not only with its own decoder.
 * Records are encoded into a memory stream and decoded from one into zeroed records, whose storage
 * the XDR library then allocates and xdr_free gives back.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fs.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Encodes one record with the filter into bytes; empty on failure.
template <typename T>
Bytes Encode(bool_t (*filter)(XDR*, T*), T* rec) {
  // The extra room holds what surrounds the data of a full packet: three 4-byte words and up to 3
  // bytes of padding.
  Bytes buf(FS_MAX_XDR_DATA + 4096);
  XDR x;
  xdrmem_create(&x, reinterpret_cast<char*>(buf.data()), static_cast<u_int>(buf.size()), XDR_ENCODE);
  if (!filter(&x, rec)) return {};
  // The stream position is the number of bytes written, so the result's size is the encoded size
  // that the tests compare.
  buf.resize(xdr_getpos(&x));
  xdr_destroy(&x);
  return buf;
}

// Decodes bytes into rec with the filter; returns the filter's result.
template <typename T>
bool Decode(bool_t (*filter)(XDR*, T*), const Bytes& bytes, T* rec) {
  XDR x;
  // xdrmem_create takes a non-const pointer for both directions; with XDR_DECODE the stream only
  // reads from it.
  xdrmem_create(&x, const_cast<char*>(reinterpret_cast<const char*>(bytes.data())),
                static_cast<u_int>(bytes.size()), XDR_DECODE);
  bool ok = filter(&x, rec);
  xdr_destroy(&x);
  return ok;
}

// High byte first, as XDR orders its words: 12345 (0x3039) gives 0, 0, 0x30, 0x39.
Bytes Be32(std::uint32_t v) {
  return {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
          static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The length word counts the text without its padding: "fsd" gives 0, 0, 0, 3, then the three
// letters and one zero, 8 bytes in all.
Bytes Str(const std::string& s) {
  Bytes out = Be32(static_cast<std::uint32_t>(s.size()));
  out.insert(out.end(), s.begin(), s.end());
  while (out.size() % 4) out.push_back(0);
  return out;
}

// All seven text fields point to the caller's buffer, which must outlive the request.
Request MakeRequest(char* e) {
  return Request{FSOPCOPY, -1, e, 0, e, 0, e, e, 0, e, e, 0, e};
}

TEST(XdrRequest, ByteExactLayout) {
  char e[] = "";
  Request empty = MakeRequest(e);
  // Thirteen fields of 4 bytes each: six numbers and seven empty strings that are a length word
  // alone.
  EXPECT_EQ(Encode(xdr_Request, &empty).size(), 52u);
  char five[] = "hosta";
  Request r5 = MakeRequest(e);
  r5.fs_from = five;
  // Five letters are padded to 8 bytes, so the record grows from 52 to 60.
  EXPECT_EQ(Encode(xdr_Request, &r5).size(), 60u);

  char from[] = "me", auth[] = "Kv0123456789A", svc[] = "fsd", src[] = "src.host",
       obj[] = "ABC", dst[] = "dst", path[] = "/t/x";
  Request r{FSOPMOVE, -1, from, -5, auth, 0, svc, src, 1, obj, dst, 2, path};
  // Negative numbers travel as two's complement: -1 is 0xFFFFFFFF and -5 is 0xFFFFFFFB.
  Bytes want = Cat({Be32(2), Be32(0xFFFFFFFF), Str("me"), Be32(0xFFFFFFFB), Str("Kv0123456789A"),
                    Be32(0), Str("fsd"), Str("src.host"), Be32(1), Str("ABC"), Str("dst"), Be32(2),
                    Str("/t/x")});
  EXPECT_EQ(Encode(xdr_Request, &r), want);

  // Decoding into a zeroed record gives back every field.
  Request back{};
  ASSERT_TRUE(Decode(xdr_Request, want, &back));
  EXPECT_EQ(back.req, FSOPMOVE);
  EXPECT_EQ(back.uid, -1);
  EXPECT_EQ(back.datetime, -5);
  EXPECT_EQ(back.type_from, 1);
  EXPECT_EQ(back.type_to, 2);
  const char* got[] = {back.request_from, back.auth, back.service, back.fs_from,
                       back.obj_from, back.fs_to, back.obj_to};
  const char* exp[] = {"me", "Kv0123456789A", "fsd", "src.host", "ABC", "dst", "/t/x"};
  for (int i = 0; i < 7; ++i) EXPECT_STREQ(got[i], exp[i]);
  // Runs the filter once more in XDR_FREE mode, which frees each decoded string and sets its
  // pointer to null.
  xdr_free(xdr_Request_proc, &back);
  EXPECT_EQ(back.auth, nullptr);

  // Empty strings come back as empty texts; NULL strings travel as empty.
  Request nulls{};
  Bytes enc = Encode(xdr_Request, &nulls);
  EXPECT_EQ(enc.size(), 52u);
  Request back2{};
  ASSERT_TRUE(Decode(xdr_Request, enc, &back2));
  EXPECT_STREQ(back2.obj_to, "");
  xdr_free(xdr_Request_proc, &back2);
}

TEST(XdrResponse, ByteExactAndSigned) {
  static const struct {
    Status_code stat;
    std::int32_t size;
    Bytes bytes;
  } cases[] = {
      {FS_OK, 100, {0, 0, 0, 0, 0, 0, 0, 0x64}},
      {FS_BUSY, -1, {0xFF, 0xFF, 0xFF, 0xB0, 0xFF, 0xFF, 0xFF, 0xFF}},
      {FS_INTERNAL_ERROR, 0x7FFFFFFF, {0xFF, 0xFF, 0xFC, 0x19, 0x7F, 0xFF, 0xFF, 0xFF}},
      {static_cast<Status_code>(12345), 0, {0, 0, 0x30, 0x39, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    Response r{c.stat, c.size};
    EXPECT_EQ(Encode(xdr_Response, &r), c.bytes) << c.stat;
    Response back{FS_OK, 0};
    ASSERT_TRUE(Decode(xdr_Response, c.bytes, &back));
    EXPECT_EQ(back.stat, c.stat);
    EXPECT_EQ(back.size, c.size);
  }
  Response back{};
  // The status takes four of the seven bytes, which leaves three for a size that needs four.
  EXPECT_FALSE(Decode(xdr_Response, Bytes{0, 0, 0, 0, 0, 0, 0}, &back)) << "short record";
}

TEST(XdrDataPacket, SizesAndRoundTrip) {
  static const struct {
    u_int len;
    // Three words (12 bytes) plus the data rounded up to a multiple of 4: 8193 bytes become 8196,
    // so 8208.
    size_t encoded;
  } cases[] = {{0, 12}, {1, 16}, {3, 16}, {4, 16}, {8192, 8204}, {8193, 8208}};
  for (const auto& c : cases) {
    std::string data(c.len, '\0');
    // Neighbouring bytes differ and zero bytes occur among them, so data that is shifted or cut at
    // a zero does not compare equal.
    for (u_int i = 0; i < c.len; ++i) data[i] = static_cast<char>(i * 13 + 1);
    Data_packet p{7, 9, {c.len, data.data()}};
    Bytes enc = Encode(xdr_Data_packet, &p);
    ASSERT_EQ(enc.size(), c.encoded) << c.len;
    for (size_t i = 12 + c.len; i < enc.size(); ++i) EXPECT_EQ(enc[i], 0) << "padding";
    Data_packet back{};
    ASSERT_TRUE(Decode(xdr_Data_packet, enc, &back));
    EXPECT_EQ(back.pkt_no, 7);
    EXPECT_EQ(back.pkt_count, 9);
    ASSERT_EQ(back.data.data_len, c.len);
    EXPECT_EQ(std::string(back.data.data_val, back.data.data_len), data);
    xdr_free(xdr_Data_packet_proc, &back);
  }
}

TEST(XdrBounds, HostileLengthsAreRefused) {
  // A length just at the bound decodes; one past it, or a huge one, fails
  // before storage is taken (with a huge length there would be no room).
  static const struct {
    const char* name;
    bool packet;
    std::uint32_t len;
    bool ok;
  } cases[] = {
      {"string at bound", false, FS_MAX_XDR_STRING, true},
      {"string past bound", false, FS_MAX_XDR_STRING + 1, false},
      {"string 4 GiB", false, 0xFFFFFFF0u, false},
      {"data at bound", true, FS_MAX_XDR_DATA, true},
      {"data past bound", true, FS_MAX_XDR_DATA + 1, false},
      {"data 4 GiB", true, 0xFFFFFFFCu, false},
  };
  for (const auto& c : cases) {
    // Both heads are two words long, so the length under test is the third word of either record.
    Bytes head = c.packet ? Cat({Be32(1), Be32(1)}) : Cat({Be32(1), Be32(0)});
    Bytes body = Be32(c.len);
    // The payload is present only when it is small enough to be sent.
    if (c.len <= FS_MAX_XDR_DATA + 1) body.resize(4 + ((c.len + 3) & ~3u), 'a');
    Bytes all = Cat({head, body});
    if (c.packet) {
      Data_packet p{};
      EXPECT_EQ(Decode(xdr_Data_packet, all, &p), c.ok) << c.name;
      xdr_free(xdr_Data_packet_proc, &p);
    } else {
      // req, uid, then the request_from string.
      Request r{};
      // Nothing follows request_from, so decoding fails even at the bound. Whether the string
      // itself was accepted shows only in its pointer, which starts out null.
      EXPECT_FALSE(Decode(xdr_Request, all, &r)) << c.name << ": the record is cut short";
      if (c.ok) {
        EXPECT_NE(r.request_from, nullptr) << c.name;
        if (r.request_from) {
          EXPECT_EQ(strlen(r.request_from), c.len);
        }
      } else {
        EXPECT_EQ(r.request_from, nullptr) << c.name;
      }
      xdr_free(xdr_Request_proc, &r);
    }
  }
}

TEST(XdrDataPacket, LargerPacketAfterSmallerIsReceivedWhole) {
  std::string small(10, 's'), large(8192, 'L');
  Data_packet a{1, 2, {static_cast<u_int>(small.size()), small.data()}};
  Data_packet b{2, 2, {static_cast<u_int>(large.size()), large.data()}};
  Bytes stream = Cat({Encode(xdr_Data_packet, &a), Encode(xdr_Data_packet, &b)});
  XDR x;
  xdrmem_create(&x, reinterpret_cast<char*>(stream.data()), static_cast<u_int>(stream.size()),
                XDR_DECODE);
  Data_packet p{};
  ASSERT_TRUE(xdr_Data_packet(&x, &p));
  EXPECT_EQ(p.data.data_len, 10u);
  // Resets data_val to null, so that the next decode allocates 8192 bytes. Otherwise xdr_bytes
  // would write them into the buffer allocated for the first 10.
  xdr_free(xdr_Data_packet_proc, &p);
  ASSERT_TRUE(xdr_Data_packet(&x, &p));
  EXPECT_EQ(std::string(p.data.data_val, p.data.data_len), large);
  xdr_free(xdr_Data_packet_proc, &p);
  xdr_destroy(&x);
}

}  // namespace
