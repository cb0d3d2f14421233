-- The tables and views of the document management database that storecheck
-- and copyspread read. Types are spelled as Oracle spells them; kvwload
-- creates them as they stand in SQLite and translates them for PostgreSQL
-- (see doc/schema.md). Layout rules that kvwload relies on: one statement per
-- block ending with ";" at the end of a line, one column per line in a
-- CREATE TABLE, a column line starting with the column's name and its type.
--
-- There are no foreign keys: the tools must cope with an inconsistent
-- database, and test data has to be able to show one.

-- File stores: one row per store, on the host of its file server.
CREATE TABLE st_filestore (
  filestoreid    NUMBER(10)    NOT NULL,
  filestorename  VARCHAR2(32)  NOT NULL,
  hostname       VARCHAR2(63)  NOT NULL,
  PRIMARY KEY (filestoreid),
  UNIQUE (filestorename)
);

-- Documents and their paths; path levels are separated by the configured
-- path separator.
CREATE TABLE st_docobj (
  docid          NUMBER(10)    NOT NULL,
  docpath        VARCHAR2(255) NOT NULL,
  PRIMARY KEY (docid)
);

-- Versions of a document. A NULL authorisedate: not authorised; a NULL
-- archivedate: a current version.
CREATE TABLE st_version (
  docid          NUMBER(10)    NOT NULL,
  version        NUMBER(10)    NOT NULL,
  authorisedate  DATE,
  formatname     VARCHAR2(16),
  archivedate    DATE,
  PRIMARY KEY (docid, version)
);

-- Attachments of a version; attachtype RENDITION marks a rendition.
CREATE TABLE st_attachment (
  attachid       NUMBER(10)    NOT NULL,
  docid          NUMBER(10)    NOT NULL,
  version        NUMBER(10)    NOT NULL,
  attachtype     VARCHAR2(16),
  formatname     VARCHAR2(16),
  PRIMARY KEY (attachid)
);

-- The content file of an attachment, named by its cookie.
CREATE TABLE st_file (
  cookie         VARCHAR2(8)   NOT NULL,
  attachid       NUMBER(10)    NOT NULL,
  PRIMARY KEY (cookie)
);

-- Copies of content files in file stores. A maincopy beginning with Y marks
-- the store's main copy, anything else a cache copy.
CREATE TABLE st_file_copy (
  filestoreid    NUMBER(10),
  cookie         VARCHAR2(8),
  maincopy       VARCHAR2(3)
);

-- Distribution entries: the document whose path the entry covers, and what
-- to distribute (exactly Y means yes).
CREATE TABLE st_distparams (
  docid          NUMBER(10)    NOT NULL,
  allversions    VARCHAR2(3),
  allrenditions  VARCHAR2(3),
  otherattach    VARCHAR2(3),
  PRIMARY KEY (docid)
);

-- The target file stores of a distribution entry.
CREATE TABLE st_distfilestore (
  docid          NUMBER(10)    NOT NULL,
  filestoreid    NUMBER(10)    NOT NULL,
  PRIMARY KEY (docid, filestoreid)
);

CREATE INDEX st_docobj_path ON st_docobj (docpath);
CREATE INDEX st_attachment_version ON st_attachment (docid, version);
CREATE INDEX st_file_attach ON st_file (attachid);
CREATE INDEX st_file_copy_cookie ON st_file_copy (cookie, filestoreid);
CREATE INDEX st_file_copy_store ON st_file_copy (filestoreid, cookie);

-- The copies of a store by store name.
CREATE VIEW sv_file_copy AS
  SELECT fs.filestorename AS filestorename, fc.cookie AS cookie,
         fc.maincopy AS maincopy, fc.filestoreid AS filestoreid
  FROM st_file_copy fc JOIN st_filestore fs ON fs.filestoreid = fc.filestoreid;

-- One row per distribution entry document.
CREATE VIEW sv_distparams AS
  SELECT docid AS docid, allversions AS allversions,
         allrenditions AS allrenditions, otherattach AS otherattach
  FROM st_distparams;
