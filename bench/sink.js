// The writing half of bench/run's sink store (nginx with this njs module):
// every request that would change the store is answered with a fixed,
// well-formed S3 reply once its whole body has arrived, and the body is
// thrown away. The store keeps nothing; bench/run reads what arrived from
// the access log (method, key, part, body length, the ETag given back).
//
// nginx reads the whole request body before it calls a js_content handler,
// so a reply here never overtakes the upload it answers. The body waits in
// memory up to client_body_buffer_size; a larger one goes to a file under
// client_body_temp_path (on tmpfs), which nginx deletes when the request
// ends.
//
// ETags: the MD5 the client sent in Content-MD5, in hex, as S3 would give
// back for a PUT or a part (not checked against the bytes here: the bench
// compares it with the source's); without one, the MD5 the bytes should
// have, from a table the bench makes of its data (hashing every body here
// would make the sink the bottleneck, njs hashes at about 170 MB/s); else
// a fixed one. A completed multipart upload gets S3's form, the MD5 of the
// parts' MD5s and "-N", when the request names its parts by such ETags.
//
// Signatures are not checked. Each request runs in a fresh njs VM of its
// nginx worker: nothing here is shared between requests or workers.
'use strict';

const NS = 'http://s3.amazonaws.com/doc/2006-03-01/';
const FIXED_ETAG = 'fba9dede5f27731c9771645a39863328'; // MD5 of "sink"

function hexMd5(r) {
  const b64 = r.headersIn['Content-MD5'];
  if (b64) {
    const hex = Buffer.from(b64, 'base64').toString('hex');
    return hex.length === 32 ? hex : FIXED_ETAG;
  }
  // No Content-MD5 (s3cmd sends none, but compares the ETag of every PUT
  // and part with its own MD5): the MD5 the bytes of this object, or of
  // this part at this length, should have; the bench knows the data.
  return r.variables.want_md5 || FIXED_ETAG;
}

function esc(s) {
  return s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
}

function xml(r, status, body) {
  r.headersOut['Content-Type'] = 'application/xml';
  r.return(status, '<?xml version="1.0" encoding="UTF-8"?>\n' + body);
}

// The multipart ETag S3 gives a completed upload, from the parts' ETags
// named in the request; the fixed one when they are not MD5s.
function completedEtag(text) {
  const tags = (text || '').match(/<ETag>[^<]*<\/ETag>/g) || [];
  const md5s = [];
  for (let i = 0; i < tags.length; i++) {
    const m = tags[i].match(/([0-9a-fA-F]{32})/);
    if (!m) return FIXED_ETAG;
    md5s.push(Buffer.from(m[1], 'hex'));
  }
  if (!md5s.length) return FIXED_ETAG;
  const h = require('crypto').createHash('md5');
  for (let i = 0; i < md5s.length; i++) h.update(md5s[i]);
  return h.digest('hex') + '-' + md5s.length;
}

// PUT (an object or a part), POST ?uploads, POST ?uploadId, DELETE.
function write(r) {
  const key = decodeURIComponent(r.variables.s3_key);
  const bucket = r.variables.s3_bucket;
  const a = r.args;
  let etag = '';
  if (r.method === 'PUT') {
    etag = hexMd5(r);
    r.variables.sink_etag = etag;
    r.headersOut['ETag'] = '"' + etag + '"';
    r.return(200);
  } else if (r.method === 'POST' && a.uploads !== undefined) {
    const id = r.variables.request_id;
    r.variables.sink_etag = id;  // the upload id, for the log
    xml(r, 200, '<InitiateMultipartUploadResult xmlns="' + NS + '"><Bucket>' + bucket +
        '</Bucket><Key>' + esc(key) + '</Key><UploadId>' + id + '</UploadId>' +
        '</InitiateMultipartUploadResult>');
  } else if (r.method === 'POST' && a.uploadId !== undefined) {
    etag = completedEtag(r.requestText);
    r.variables.sink_etag = etag;
    xml(r, 200, '<CompleteMultipartUploadResult xmlns="' + NS + '"><Location>' +
        esc(r.variables.scheme + '://' + r.variables.http_host + '/' + bucket + '/' + key) +
        '</Location><Bucket>' + bucket + '</Bucket><Key>' + esc(key) + '</Key><ETag>&quot;' +
        etag + '&quot;</ETag></CompleteMultipartUploadResult>');
  } else if (r.method === 'DELETE') {
    r.return(204);
  } else {
    xml(r, 501, '<Error><Code>NotImplemented</Code><Message>not in the sink store</Message></Error>');
  }
}

// The listing page to serve: lists/<prefix asked for, "/" as "!">/<"d" with
// the delimiter "/", "r" without>/<page>.xml, where the page is the
// continuation token (ListObjectsV2) or, for ListObjects (V1), the marker's
// page (the bench makes a file named after the last key of each page). A
// page that does not exist (nothing uploaded yet, an unknown prefix) is
// answered with an empty listing.
function listPage(r) {
  const a = r.args;
  const prefix = (a.prefix || '').replace(/\//g, '!') || '!';
  const delim = a.delimiter === '/' ? 'd' : (a.delimiter ? 'x' : 'r');
  if (/[^A-Za-z0-9!._-]/.test(prefix)) return '/lists/none.xml';
  let page = '1';
  const token = a['continuation-token'];
  const marker = a.marker || a['start-after'];
  if (token) {
    if (!/^[0-9]+$/.test(token)) return '/lists/none.xml';
    page = token;
  } else if (marker) {
    if (/[^A-Za-z0-9\/._-]/.test(marker)) return '/lists/none.xml';
    page = 'after/' + marker.replace(/\//g, '!');
  }
  return '/lists/' + prefix + '/' + delim + '/' + page + '.xml';
}

export default { write, listPage };
