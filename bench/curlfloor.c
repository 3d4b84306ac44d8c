/* curlfloor: the floor for a libcurl-based client with an event-driven
 * design. The same work per object as floor.c (SigV4 per request, an
 * exclusive temporary file written, its length checked, renamed, closed;
 * or read + MD5 + SHA-256 + signed PUT with the ETag checked), but HTTP
 * through libcurl's multi interface on ONE thread: curl_multi_socket_action
 * driven by epoll, each transfer a state kept in its easy handle, the next
 * object started on the same handle (and so the same connection) from the
 * completion callback. No worker threads, no hand-offs.
 *
 *   curlfloor [-c CONNS] [--tls [--cacert FILE]] down HOST PORT BUCKET PREFIX DEST
 *   curlfloor [-c CONNS] [--tls [--cacert FILE]] [--postfields] up HOST PORT BUCKET PREFIX SRC
 *   curlfloor [-c CONNS] [--file-threads N] down HOST PORT BUCKET PREFIX DEST
 *
 * --tls: HTTPS instead of HTTP, the server's certificate verified against
 * FILE (--cacert) or libcurl's default trust.
 * --postfields: each PUT's body given as CURLOPT_POSTFIELDS (method PUT),
 * which libcurl sends in the same send() as the head, instead of an upload
 * read callback (head and body in two sends).
 * --file-threads N: downloads keep each small body in memory and hand the
 * file work (create exclusively, write, rename, close) to N pool threads,
 * one batch per round of events.
 *
 * bench/run builds it against the static libcurl of scripts/deps --curl
 * and runs it as the tool "floor".
 *
 * Build: cc -O2 -o curlfloor curlfloor.c -I CURL/include CURL/lib/libcurl.a -lssl -lcrypto -lz -lpthread
 */
#define _GNU_SOURCE
#include <curl/curl.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/md5.h>
#include <openssl/sha.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static void die(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  fprintf(stderr, "curlfloor: ");
  vfprintf(stderr, fmt, ap);
  fprintf(stderr, "\n");
  va_end(ap);
  exit(1);
}

#include "curlfloor_sigv4.h" /* SigV4, as floor.c */

static const char *cacert; /* --cacert */

/* ---- objects and directories ---- */
typedef struct { char *key; long size; } object;
static object *objs;
static long nobj, objcap, next_obj, done_obj;
static void add_obj(const char *key, long size) {
  if (nobj == objcap) { objcap = objcap ? objcap * 2 : 1024; objs = realloc(objs, objcap * sizeof *objs); }
  objs[nobj].key = strdup(key);
  objs[nobj].size = size;
  nobj++;
}
static struct { char *rel; int fd; } dirs[4096];
static int ndirs, root_fd;
static int dir_fd(const char *rel, size_t len, int create) {
  if (!len) return root_fd;
  for (int i = ndirs - 1; i >= 0; i--)
    if (strlen(dirs[i].rel) == len && !memcmp(dirs[i].rel, rel, len)) return dirs[i].fd;
  char buf[1024];
  memcpy(buf, rel, len); buf[len] = 0;
  if (create)
    for (char *p = buf;; p++)
      if (*p == '/' || !*p) {
        char c = *p; *p = 0;
        if (mkdirat(root_fd, buf, 0755) && errno != EEXIST) die("mkdir %s", buf);
        *p = c;
        if (!c) break;
      }
  int fd = openat(root_fd, buf, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) die("open dir %s", buf);
  dirs[ndirs].rel = strdup(buf);
  dirs[ndirs++].fd = fd;
  return fd;
}

/* ---- file work on a small pool (--file-threads N): the curl thread keeps
 * each small body in memory, and after each round of events hands the
 * round's finished objects to the pool in one batch (one lock, one wake-up
 * at most); a pool thread creates the temporary file exclusively, writes,
 * renames and closes it. ---- */
typedef struct job { struct job *next; int dfd; const char *base; long idx, len; char data[]; } job;
static int opt_file_threads;
static job *pend_head, **pend_tail = &pend_head; /* the curl thread's batch */
static job *q_head, **q_tail = &q_head;
static pthread_mutex_t q_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t q_cond = PTHREAD_COND_INITIALIZER;
static int q_done;
static long handoffs, batches;
static void file_work(int dfd, const char *base, long idx, const char *p, long len) {
  char tmp[300];
  snprintf(tmp, sizeof tmp, ".%s.floor-%ld", base, idx);
  int fd = openat(dfd, tmp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) die("create %s: %s", tmp, strerror(errno));
  for (long off = 0; off < len;) {
    ssize_t w = write(fd, p + off, len - off);
    if (w <= 0) die("write");
    off += w;
  }
  if (renameat(dfd, tmp, dfd, base)) die("rename %s", base);
  close(fd);
}
static void *file_thread(void *arg) {
  (void)arg;
  pthread_mutex_lock(&q_lock);
  for (;;) {
    while (!q_head && !q_done) pthread_cond_wait(&q_cond, &q_lock);
    if (!q_head && q_done) break;
    job *batch = q_head;
    q_head = NULL; q_tail = &q_head;
    pthread_mutex_unlock(&q_lock);
    while (batch) {
      job *j = batch;
      batch = j->next;
      file_work(j->dfd, j->base, j->idx, j->data, j->len);
      free(j);
    }
    pthread_mutex_lock(&q_lock);
  }
  pthread_mutex_unlock(&q_lock);
  return NULL;
}
static void flush_batch(void) {
  if (!pend_head) return;
  pthread_mutex_lock(&q_lock);
  int was_empty = !q_head;
  *q_tail = pend_head;
  q_tail = pend_tail;
  if (was_empty) { pthread_cond_signal(&q_cond); handoffs++; }
  batches++;
  pthread_mutex_unlock(&q_lock);
  pend_head = NULL; pend_tail = &pend_head;
}

/* ---- transfers: one state per easy handle ---- */
typedef struct {
  CURL *h;
  long obj;
  int tmp_fd, dfd;
  const char *base;
  char tmpname[300];
  long got;
  struct curl_slist *hdrs;
  char body[65536];
  long body_len, body_off;
  char md5hex[33];
  int etag_ok;
  char *mem; long memlen; /* --file-threads: the body, kept until the hand-off */
} xfer;
static CURLM *multi;
static int ep, up_mode;
static const char *bucket, *prefix;
static long timeout_ms = -1;
static int opt_postfields; /* PUT bodies as CURLOPT_POSTFIELDS: libcurl sends them with the head */

static size_t on_write(char *p, size_t sz, size_t n, void *ud) {
  xfer *x = ud;
  size_t len = sz * n;
  if (up_mode) return len;
  if (opt_file_threads) {
    if (x->got == 0) {
      long code = 0;
      curl_easy_getinfo(x->h, CURLINFO_RESPONSE_CODE, &code);
      if (code != 200 && code != 206) die("%s: status %ld", objs[x->obj].key, code);
    }
    if (x->got + (long)len > (long)sizeof x->body) die("above 64 KiB: an instrument for small objects");
    memcpy(x->body + x->got, p, len);
    x->got += len;
    return len;
  }
  if (x->tmp_fd < 0) {
    long code = 0;
    curl_easy_getinfo(x->h, CURLINFO_RESPONSE_CODE, &code);
    if (code != 200 && code != 206) die("%s: status %ld", objs[x->obj].key, code);
    snprintf(x->tmpname, sizeof x->tmpname, ".%s.floor-%p", x->base, (void *)x);
    x->tmp_fd = openat(x->dfd, x->tmpname, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (x->tmp_fd < 0) die("create %s: %s", x->tmpname, strerror(errno));
  }
  size_t off = 0;
  while (off < len) {
    ssize_t w = write(x->tmp_fd, p + off, len - off);
    if (w <= 0) die("write");
    off += w;
  }
  x->got += len;
  return len;
}
static size_t on_header(char *p, size_t sz, size_t n, void *ud) {
  xfer *x = ud;
  size_t len = sz * n;
  if (up_mode && len > 5 && !strncasecmp(p, "etag:", 5)) {
    char *q = memchr(p, '"', len);
    x->etag_ok = q && (size_t)(q - p) + 33 < len && !strncmp(q + 1, x->md5hex, 32);
  }
  return len;
}
static size_t on_read(char *p, size_t sz, size_t n, void *ud) {
  xfer *x = ud;
  size_t len = sz * n, left = x->body_len - x->body_off;
  if (len > left) len = left;
  memcpy(p, x->body + x->body_off, len);
  x->body_off += len;
  return len;
}

static void start_next(xfer *x) {
  if (x->hdrs) { curl_slist_free_all(x->hdrs); x->hdrs = NULL; }
  if (next_obj >= nobj) { x->obj = -1; return; }
  long i = next_obj++;
  object *o = &objs[i];
  x->obj = i; x->got = 0; x->tmp_fd = -1; x->etag_ok = 0;
  char key[1100], enc[1200], path[1300], url[1400];
  snprintf(key, sizeof key, "%s/%s", prefix, o->key);
  uri_encode(key, enc, 1);
  snprintf(path, sizeof path, "/%s/%s", bucket, enc);
  snprintf(url, sizeof url, "%s%s", base_url, path);
  const char *slash = strrchr(o->key, '/');
  size_t dlen = slash ? (size_t)(slash - o->key) : 0;
  x->base = slash ? slash + 1 : o->key;
  curl_easy_setopt(x->h, CURLOPT_URL, url);
  if (!up_mode) {
    x->dfd = dir_fd(o->key, dlen, 1);
    x->hdrs = sign_headers("GET", path, "", EMPTY_SHA, NULL);
  } else {
    int fd = openat(dir_fd(o->key, dlen, 0), x->base, O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st)) die("open %s", o->key);
    if (st.st_size > (long)sizeof x->body) die("above 64 KiB");
    x->body_len = st.st_size; x->body_off = 0;
    for (long got = 0; got < x->body_len;) {
      ssize_t r = read(fd, x->body + got, x->body_len - got);
      if (r <= 0) die("read %s", o->key);
      got += r;
    }
    close(fd);
    unsigned char md5[16], sha[32];
    char md5b64[32], shahex[65];
    MD5((unsigned char *)x->body, x->body_len, md5);
    SHA256((unsigned char *)x->body, x->body_len, sha);
    EVP_EncodeBlock((unsigned char *)md5b64, md5, 16);
    hexify(sha, 32, shahex);
    hexify(md5, 16, x->md5hex);
    x->hdrs = sign_headers("PUT", path, "", shahex, md5b64);
    if (opt_postfields) {
      x->hdrs = curl_slist_append(x->hdrs, "Content-Type:");
      curl_easy_setopt(x->h, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t)x->body_len);
      curl_easy_setopt(x->h, CURLOPT_POSTFIELDS, x->body);
    } else
      curl_easy_setopt(x->h, CURLOPT_INFILESIZE_LARGE, (curl_off_t)x->body_len);
  }
  curl_easy_setopt(x->h, CURLOPT_HTTPHEADER, x->hdrs);
  curl_multi_add_handle(multi, x->h);
}

static void finish(xfer *x, CURLcode rc) {
  object *o = &objs[x->obj];
  long code = 0;
  curl_easy_getinfo(x->h, CURLINFO_RESPONSE_CODE, &code);
  if (rc != CURLE_OK) die("%s: %s", o->key, curl_easy_strerror(rc));
  if (up_mode) {
    if (code != 200) die("%s: status %ld", o->key, code);
    if (!x->etag_ok) die("%s: ETag is not the MD5", o->key);
  } else if (opt_file_threads) {
    if (x->got != o->size) die("%s: %ld bytes, expected %ld", o->key, x->got, o->size);
    job *j = malloc(sizeof *j + x->got);
    j->next = NULL; j->dfd = x->dfd; j->base = x->base; j->idx = x->obj; j->len = x->got;
    memcpy(j->data, x->body, x->got);
    *pend_tail = j; pend_tail = &j->next;
  } else {
    if (x->tmp_fd < 0) on_write("", 1, 0, x); /* an empty object */
    if (x->got != o->size) die("%s: %ld bytes, expected %ld", o->key, x->got, o->size);
    if (renameat(x->dfd, x->tmpname, x->dfd, x->base)) die("rename %s", o->key);
    close(x->tmp_fd);
  }
  done_obj++;
  curl_multi_remove_handle(multi, x->h);
  start_next(x);
}

static int on_socket(CURL *e, curl_socket_t s, int what, void *up, void *sockp) {
  (void)e; (void)up;
  struct epoll_event ev = {.data.fd = s};
  if (what == CURL_POLL_REMOVE) {
    epoll_ctl(ep, EPOLL_CTL_DEL, s, NULL);
    curl_multi_assign(multi, s, NULL);
    return 0;
  }
  ev.events = (what & CURL_POLL_IN ? EPOLLIN : 0) | (what & CURL_POLL_OUT ? EPOLLOUT : 0);
  if (!sockp) {
    epoll_ctl(ep, EPOLL_CTL_ADD, s, &ev);
    curl_multi_assign(multi, s, (void *)1);
  } else
    epoll_ctl(ep, EPOLL_CTL_MOD, s, &ev);
  return 0;
}
static int on_timer(CURLM *m, long t, void *up) { (void)m; (void)up; timeout_ms = t; return 0; }

static void drain(void) {
  CURLMsg *msg;
  int left;
  while ((msg = curl_multi_info_read(multi, &left)))
    if (msg->msg == CURLMSG_DONE) {
      xfer *x;
      curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, (char **)&x);
      finish(x, msg->data.result);
    }
}

/* ---- listing (easy interface, blocking) ---- */
typedef struct { char *p; size_t len, cap; } buf;
static size_t to_buf(char *p, size_t sz, size_t n, void *ud) {
  buf *b = ud;
  size_t len = sz * n;
  if (b->len + len + 1 > b->cap) { b->cap = (b->len + len + 1) * 2; b->p = realloc(b->p, b->cap); }
  memcpy(b->p + b->len, p, len);
  b->len += len;
  b->p[b->len] = 0;
  return len;
}
static void list_keys(void) {
  CURL *h = curl_easy_init();
  char token[1024] = "", pfx[600], encp[1800];
  snprintf(pfx, sizeof pfx, "%s/", prefix);
  size_t plen = strlen(pfx);
  uri_encode(pfx, encp, 0);
  for (;;) {
    char query[5000], path[300], url[5400];
    char enct[3100];
    uri_encode(token, enct, 0); /* a store's token may hold '=', '+' or '/' */
    if (*token) snprintf(query, sizeof query, "continuation-token=%s&list-type=2&prefix=%s", enct, encp);
    else snprintf(query, sizeof query, "list-type=2&prefix=%s", encp);
    snprintf(path, sizeof path, "/%s", bucket);
    snprintf(url, sizeof url, "%s%s?%s", base_url, path, query);
    struct curl_slist *hd = sign_headers("GET", path, query, EMPTY_SHA, NULL);
    buf b = {0};
    curl_easy_setopt(h, CURLOPT_URL, url);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, hd);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, to_buf);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &b);
    if (cacert) curl_easy_setopt(h, CURLOPT_CAINFO, cacert);
    CURLcode rc = curl_easy_perform(h);
    long code = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
    if (rc || code != 200 || !b.p) die("listing: %s, status %ld", curl_easy_strerror(rc), code);
    for (char *p = strstr(b.p, "<Contents>"); p; p = strstr(p, "<Contents>")) {
      char *k = strstr(p, "<Key>"), *ke = k ? strstr(k, "</Key>") : NULL, *s = strstr(p, "<Size>");
      if (!ke || !s) die("listing: bad Contents");
      *ke = 0;
      if (strncmp(k + 5, pfx, plen)) die("listing: key outside the prefix");
      add_obj(k + 5 + plen, atol(s + 6));
      p = ke + 1;
    }
    int more = strstr(b.p, "<IsTruncated>true</IsTruncated>") != NULL;
    char *t = strstr(b.p, "<NextContinuationToken>");
    if (more) { if (!t) die("no token"); *strstr(t, "</") = 0; snprintf(token, sizeof token, "%s", t + 23); }
    free(b.p);
    curl_slist_free_all(hd);
    if (!more) break;
  }
  curl_easy_cleanup(h);
}

static void walk(int dfd, const char *rel) {
  DIR *d = fdopendir(dup(dfd));
  struct dirent *e;
  while ((e = readdir(d))) {
    if (e->d_name[0] == '.') continue;
    char path[1024];
    snprintf(path, sizeof path, "%s%s%s", rel, *rel ? "/" : "", e->d_name);
    if (e->d_type == DT_DIR) {
      int sub = openat(dfd, e->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      walk(sub, path);
      close(sub);
    } else if (e->d_type == DT_REG) add_obj(path, -1);
  }
  closedir(d);
}
static int cmp_obj(const void *a, const void *b) { return strcmp(((object *)a)->key, ((object *)b)->key); }

int main(int argc, char **argv) {
  int a = 1, conns = 256, tls = 0;
  if ((getenv("FLOOR_AK"))) ak = getenv("FLOOR_AK");
  if ((getenv("FLOOR_SK"))) sk = getenv("FLOOR_SK");
  for (;;) {
    if (a + 1 < argc && !strcmp(argv[a], "-c")) { conns = atoi(argv[a + 1]); a += 2; }
    else if (a < argc && !strcmp(argv[a], "--postfields")) { opt_postfields = 1; a++; }
    else if (a < argc && !strcmp(argv[a], "--tls")) { tls = 1; a++; }
    else if (a + 1 < argc && !strcmp(argv[a], "--cacert")) { cacert = argv[a + 1]; a += 2; }
    else if (a + 1 < argc && !strcmp(argv[a], "--file-threads")) { opt_file_threads = atoi(argv[a + 1]); a += 2; }
    else break;
  }
  if (argc - a != 6) die("usage: curlfloor [-c N] down|up HOST PORT BUCKET PREFIX DIR");
  struct timespec t0, t1;
  clock_gettime(CLOCK_MONOTONIC, &t0);
  up_mode = !strcmp(argv[a], "up");
  snprintf(host_hdr, sizeof host_hdr, "%s:%s", argv[a + 1], argv[a + 2]);
  snprintf(base_url, sizeof base_url, "%s://%s", tls ? "https" : "http", host_hdr);
  bucket = argv[a + 3]; prefix = argv[a + 4];
  if (!up_mode) mkdir(argv[a + 5], 0755);
  root_fd = open(argv[a + 5], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root_fd < 0) die("open %s", argv[a + 5]);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  if (up_mode) { walk(root_fd, ""); qsort(objs, nobj, sizeof *objs, cmp_obj); }
  else list_keys();
  multi = curl_multi_init();
  curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, on_socket);
  curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, on_timer);
  curl_multi_setopt(multi, CURLMOPT_MAX_TOTAL_CONNECTIONS, (long)conns);
  curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, (long)conns);
  curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, (long)conns);
  ep = epoll_create1(EPOLL_CLOEXEC);
  int nx = conns < nobj ? conns : (int)nobj;
  xfer *xs = calloc(nx ? nx : 1, sizeof *xs);
  for (int i = 0; i < nx; i++) {
    xfer *x = &xs[i];
    x->h = curl_easy_init();
    curl_easy_setopt(x->h, CURLOPT_PRIVATE, x);
    curl_easy_setopt(x->h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(x->h, CURLOPT_WRITEFUNCTION, on_write);
    curl_easy_setopt(x->h, CURLOPT_WRITEDATA, x);
    curl_easy_setopt(x->h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(x->h, CURLOPT_HEADERDATA, x);
    if (cacert) curl_easy_setopt(x->h, CURLOPT_CAINFO, cacert);
    if (up_mode && opt_postfields) {
      curl_easy_setopt(x->h, CURLOPT_CUSTOMREQUEST, "PUT");
    } else if (up_mode) {
      curl_easy_setopt(x->h, CURLOPT_UPLOAD, 1L);
      curl_easy_setopt(x->h, CURLOPT_READFUNCTION, on_read);
      curl_easy_setopt(x->h, CURLOPT_READDATA, x);
    }
    start_next(x);
  }
  pthread_t pool[16];
  int npool = up_mode ? 0 : (opt_file_threads > 16 ? 16 : opt_file_threads);
  for (int i = 0; i < npool; i++) pthread_create(&pool[i], NULL, file_thread, NULL);
  int running = 0;
  curl_multi_socket_action(multi, CURL_SOCKET_TIMEOUT, 0, &running);
  drain();
  struct epoll_event evs[256];
  while (done_obj < nobj) {
    int n = epoll_wait(ep, evs, 256, timeout_ms < 0 ? 1000 : timeout_ms);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) curl_multi_socket_action(multi, CURL_SOCKET_TIMEOUT, 0, &running);
    for (int i = 0; i < n; i++) {
      int mask = (evs[i].events & EPOLLIN ? CURL_CSELECT_IN : 0) | (evs[i].events & EPOLLOUT ? CURL_CSELECT_OUT : 0) |
                 (evs[i].events & (EPOLLERR | EPOLLHUP) ? CURL_CSELECT_ERR : 0);
      curl_multi_socket_action(multi, evs[i].data.fd, mask, &running);
    }
    drain();
    flush_batch(); /* this round's finished objects, to the pool in one batch */
  }
  flush_batch();
  pthread_mutex_lock(&q_lock);
  q_done = 1;
  pthread_cond_broadcast(&q_cond);
  pthread_mutex_unlock(&q_lock);
  for (int i = 0; i < npool; i++) pthread_join(pool[i], NULL);
  for (int i = 0; i < nx; i++) curl_easy_cleanup(xs[i].h);
  curl_multi_cleanup(multi);
  clock_gettime(CLOCK_MONOTONIC, &t1);
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  double u = ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6, s = ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
  printf("curl-%s objects=%ld wall=%.3f user=%.3f sys=%.3f us_per_obj=%.2f vcsw=%ld batches=%ld wakeups=%ld\n",
         argv[a], nobj, (t1.tv_sec - t0.tv_sec) + (t1.tv_nsec - t0.tv_nsec) / 1e9, u, s,
         nobj ? (u + s) * 1e6 / nobj : 0, ru.ru_nvcsw, batches, handoffs);
  return 0;
}
