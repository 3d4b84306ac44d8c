/* SigV4 for curlfloor.c, which includes this file (one translation unit,
 * so the compiler sees these as it would in one file): the signing key
 * derived once per day, one HMAC per request, the signed headers of a GET
 * or of a PUT with its Content-MD5. */
#ifndef CURLFLOOR_SIGV4_H
#define CURLFLOOR_SIGV4_H
#include <curl/curl.h>
#include <openssl/sha.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

/* Turns a method, path, query and payload hash into the header list that authenticates one
   request. sign_headers first has refresh_date bring the shared date, scope and signing key up to
   the current second, then hashes the canonical request and signs that hash with the saved key.
   The credentials and host_hdr have to be set before the first call, because a later change of sk
   is not seen until the UTC day changes. The shared state has no lock, so calls belong on one
   thread. */
static const char *ak = "S3RVER", *sk = "S3RVER", *region = "us-east-1";
static char host_hdr[64], base_url[96];
/* Both SHA-256 states have already absorbed their 64-byte padded key block, so a message costs no
   rehashing of the key. */
typedef struct { SHA256_CTX inner, outer; } hmac_key;
static void hmac_init(hmac_key *k, const unsigned char *key, size_t len) {
  unsigned char block[64] = {0}, pad[64];
  /* A key longer than the 64-byte block is replaced by its digest; a shorter one keeps the block's
     zero padding. */
  if (len > 64) SHA256(key, len, block); else memcpy(block, key, len);
  for (int i = 0; i < 64; i++) pad[i] = block[i] ^ 0x36;
  SHA256_Init(&k->inner); SHA256_Update(&k->inner, pad, 64);
  for (int i = 0; i < 64; i++) pad[i] = block[i] ^ 0x5c;
  SHA256_Init(&k->outer); SHA256_Update(&k->outer, pad, 64);
}
static void hmac(const hmac_key *k, const void *msg, size_t len, unsigned char out[32]) {
  /* Working on a copy leaves the key's state reusable for the next message. */
  SHA256_CTX c = k->inner;
  unsigned char ih[32];
  SHA256_Update(&c, msg, len); SHA256_Final(ih, &c);
  c = k->outer;
  SHA256_Update(&c, ih, 32); SHA256_Final(out, &c);
}
/* key and out may be the same buffer, as in refresh_date, because the key is absorbed before out
   is written. */
static void hmac_once(const unsigned char *key, size_t klen, const char *msg, unsigned char out[32]) {
  hmac_key k; hmac_init(&k, key, klen); hmac(&k, msg, strlen(msg), out);
}
static const char HEX[] = "0123456789abcdef";
static void hexify(const unsigned char *in, size_t n, char *out) {
  for (size_t i = 0; i < n; i++) { out[2 * i] = HEX[in[i] >> 4]; out[2 * i + 1] = HEX[in[i] & 15]; }
  out[2 * n] = 0;
}
static char amz_date[17], scope[96], signing_day[9];
static time_t date_sec = -1;
static hmac_key signing;
static void refresh_date(void) {
  time_t now = time(NULL);
  if (now == date_sec) return;
  date_sec = now;
  struct tm tm;
  gmtime_r(&now, &tm);
  strftime(amz_date, sizeof amz_date, "%Y%m%dT%H%M%SZ", &tm);
  char day[9];
  memcpy(day, amz_date, 8); day[8] = 0;
  if (strcmp(day, signing_day)) {
    unsigned char k[32];
    char secret[128];
    snprintf(secret, sizeof secret, "AWS4%s", sk);
    /* Each output keys the next step, so the order day, region, service, terminator is fixed by
       SigV4. */
    hmac_once((unsigned char *)secret, strlen(secret), day, k);
    hmac_once(k, 32, region, k);
    hmac_once(k, 32, "s3", k);
    hmac_once(k, 32, "aws4_request", k);
    hmac_init(&signing, k, 32);
    memcpy(signing_day, day, 9);
    snprintf(scope, sizeof scope, "%s/%s/s3/aws4_request", day, region);
  }
}
/* Escaped bytes grow to three characters: "a b/" becomes "a%20b%2F", or "a%20b/" with keep_slash. */
static void uri_encode(const char *in, char *out, int keep_slash) {
  size_t o = 0;
  for (const unsigned char *p = (const unsigned char *)in; *p; p++) {
    unsigned char c = *p;
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~' || (c == '/' && keep_slash))
      out[o++] = c;
    else { out[o++] = '%'; out[o++] = "0123456789ABCDEF"[c >> 4]; out[o++] = "0123456789ABCDEF"[c & 15]; }
  }
  out[o] = 0;
}
static const char EMPTY_SHA[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

/* The signed headers of one request, as a curl_slist. */
static struct curl_slist *sign_headers(const char *method, const char *path, const char *query,
                                       const char *payload_hex, const char *md5b64) {
  refresh_date();
  char creq[2048], sts[256], hh[65], sig[65], line[512];
  int n;
  /* Header names stay lowercase and sorted, and the list here must match SignedHeaders below, or
     the server computes another signature. */
  if (md5b64)
    n = snprintf(creq, sizeof creq,
                 "%s\n%s\n%s\ncontent-md5:%s\nhost:%s\nx-amz-content-sha256:%s\nx-amz-date:%s\n\n"
                 "content-md5;host;x-amz-content-sha256;x-amz-date\n%s",
                 method, path, query, md5b64, host_hdr, payload_hex, amz_date, payload_hex);
  else
    n = snprintf(creq, sizeof creq,
                 "%s\n%s\n%s\nhost:%s\nx-amz-content-sha256:%s\nx-amz-date:%s\n\n"
                 "host;x-amz-content-sha256;x-amz-date\n%s",
                 method, path, query, host_hdr, payload_hex, amz_date, payload_hex);
  unsigned char h[32], s[32];
  SHA256((unsigned char *)creq, n, h);
  hexify(h, 32, hh);
  int m = snprintf(sts, sizeof sts, "AWS4-HMAC-SHA256\n%s\n%s\n%s", amz_date, scope, hh);
  hmac(&signing, sts, m, s);
  hexify(s, 32, sig);
  struct curl_slist *l = NULL;
  if (md5b64) { snprintf(line, sizeof line, "Content-MD5: %s", md5b64); l = curl_slist_append(l, line); }
  /* curl_slist_append copies the string, so line can be reused. */
  snprintf(line, sizeof line, "x-amz-content-sha256: %s", payload_hex);
  l = curl_slist_append(l, line);
  snprintf(line, sizeof line, "x-amz-date: %s", amz_date);
  l = curl_slist_append(l, line);
  snprintf(line, sizeof line,
           "Authorization: AWS4-HMAC-SHA256 Credential=%s/%s, SignedHeaders=%s, Signature=%s", ak, scope,
           md5b64 ? "content-md5;host;x-amz-content-sha256;x-amz-date" : "host;x-amz-content-sha256;x-amz-date",
           sig);
  l = curl_slist_append(l, line);
  l = curl_slist_append(l, "Accept:"); /* as few headers as a client needs */
  /* An empty value stops libcurl sending Expect: 100-continue and waiting for the reply before a
     PUT body. */
  if (md5b64) l = curl_slist_append(l, "Expect:");
  /* The caller owns the list and frees it after the transfer. */
  return l;
}

#endif
