#!/usr/bin/env bash
# Writes the seed corpora under fuzz/corpus/ anew. The files are committed;
# run this only to change them. Needs the sqlite3 shell, iconv and the test
# build (for the damaged trees): KALIVOR_BUILD, else ../build.
set -euo pipefail
cd "$(dirname "$0")"
corpus=corpus
# Only the corpora written here; the export encoder's seeds are kept by hand.
written=("$corpus"/{fuzz_display_text,fuzz_cell_text,fuzz_patterns,fuzz_search_database,fuzz_fast_like,fuzz_split_search})
damage=${KALIVOR_BUILD:-../build}/tests/search/write_damaged_trees
[[ -x $damage ]] || { echo "make_seeds: build the tests first ($damage)" >&2; exit 1; }
rm -rf "${written[@]}"
mkdir -p "${written[@]}"

# Display text: Иванов in UTF-8 and in Windows-1251, U+4E2D, a value cut
# after a lead byte, a four-byte form, an overlong form, stray continuations.
d=$corpus/fuzz_display_text
printf '\xd0\x98\xd0\xb2\xd0\xb0\xd0\xbd\xd0\xbe\xd0\xb2' >"$d/utf8_name"
printf '\xc8\xe2\xe0\xed\xee\xe2' >"$d/cp1251_name"
printf 'ABC \xe4\xb8\xad' >"$d/cjk"
printf 'A\xd0' >"$d/cut_lead"
printf 'x\xf0\x9f\x98\x80' >"$d/four_byte"
printf '\xc0\x80\xe0\x80\x80\x80\x80\x80' >"$d/overlong_and_stray"
printf 'ab\xb8\x98\xe0\xff\x9a' >"$d/lower_case"

# Cell text: declared type, NUL, value; no NUL means a NULL value.
c=$corpus/fuzz_cell_text
printf 'VARCHAR(254)\0\xd0\x98\xd0\xb2' >"$c/varchar_size"
printf 'INTEGER\0  -2147483648' >"$c/integer_min"
printf 'int(10)\0$FFFFFFFF' >"$c/int_size_hex"
printf 'SMALLINT\0 0x7f' >"$c/smallint_hex"
printf 'TEXT\00012-34-56' >"$c/text_phone"
printf 'char(3,2)\0abcdef' >"$c/char_two_numbers"
printf 'INTEGER' >"$c/integer_null"
printf 'NUMERIC(10,2)\00012.50' >"$c/numeric"

# Criteria: UTF-16LE, the three separated by U+FFFF.
p=$corpus/fuzz_patterns
sep=$'\xff\xff'
utf16() { printf '%s' "$1" | iconv -f UTF-8 -t UTF-16LE; }
{ utf16 ' 23 '; printf '%s' "$sep"; utf16 '  иванов '; printf '%s' "$sep"; utf16 "ул_ 'Мира' 5%"; } >"$p/three"
{ printf '%s' "$sep"; utf16 'ёђѓљњќћџўјґєїіѕµ'; printf '%s' "$sep"; } >"$p/cyrillic_letters"
{ utf16 $'\t\x01a\x07b\x1f '; printf '%s' "$sep"; utf16 '中😀'; printf '\x00\xd8'; } >"$p/control_and_outside"

# Fast like(): a kinds byte (0x24: pattern and value both bound as text), the
# pattern, 0xFF 0x00, the value. Beside the program's shapes, the long forms
# the engine reads as one character keeping the low 32 bits of its code: runs
# of continuation bytes that wrap around to the literal's character, five- and
# six-byte forms, a four-byte form followed by a continuation byte.
l=$corpus/fuzz_fast_like
pair() { printf '\x24%b\xff\x00%b' "$2" "$3" >"$l/$1"; }
pair prefix_underscore '12_%' '12-34-56'
pair phone_prefix '(495)%' '(495) 123-45-67'
pair phone_prefix_letter 'x%' 'X-12'
pair substring '%\xd0\x98\xd0\x92%' '\xd0\x98\xd0\x92\xd0\x90\xd0\x9d\xd0\x9e\xd0\x92'
pair invalid_utf8 '%\xc3\xa9%' 'x\xe3\xa9\x80y'
pair wrapped_run_exact '\xd0\x80' '\xd0\x80\x80\x80\x90\x80'
pair wrapped_run_long '\xc3\xa9' '\xc3\xa9\x80\x80\x80\x80\x80\x80\x83\xa9'
pair wrapped_run_prefix '\xd0\x81%' '\xd0\x81\xb8\x80\x80\x80\x90\x81'
pair wrapped_run_then_letter '\xc3\xa9a' '\xc3\xa9\x80\x80\x80\x80\x80\x80\x83\xa9a'
pair five_byte_form 'a_b' 'a\xf8\x88\x80\x80\x80b'
pair six_byte_form '%\xfc\x84\x80\x80\x80\x80' '\xfc\x84\x80\x80\x80\x80'
pair four_byte_going_on '\xf0\x9f\x98\x80%' '\xf0\x9f\x98\x80\x80\x80\x80\x80'

# Databases: tiny real files (512-byte pages) of the shapes a directory takes.
db=$corpus/fuzz_search_database
make_db() {
  local file=$1
  shift
  rm -f "$file"
  sqlite3 "$file" "PRAGMA page_size=512;" "$@" >/dev/null
}
make_db "$db/plain" \
  "CREATE TABLE fone(numb TEXT, nam TEXT, adr TEXT);" \
  "INSERT INTO fone VALUES('12-34-56','ИВАНОВ И.И.','УЛ. МИРА, 5-12'),('23-45-67','ооо \"ромашка\"',NULL),('34-56-78','O''BRIEN','A'||char(10)||'B');"
make_db "$db/typed" \
  "CREATE TABLE fone(numb INTEGER, nam VARCHAR(8), adr CHAR, extra BLOB, more REAL);" \
  "INSERT INTO fone VALUES(123456,'ПЕТРОВ П.П.','ул. Ленина',x'00d0',1.5),(12.5,x'c8e2e0',NULL,NULL,NULL),('0x1F',-7,3e300,'',0);"
make_db "$db/view" \
  "CREATE TABLE base(a,b,c);" \
  "INSERT INTO base VALUES('1','X','Y'),('2','Z',NULL);" \
  "CREATE VIEW fone(numb,nam,adr) AS SELECT a, upper(b), coalesce(c,'-') FROM base;"
make_db "$db/overflow_pages" \
  "CREATE TABLE fone(numb, nam, adr);" \
  "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<30) INSERT INTO fone SELECT printf('%02d-00-00',i), 'ИМЯ '||i, printf('УЛ. %d-Я, %d', i, i*7) FROM n;" \
  "INSERT INTO fone VALUES('99', hex(zeroblob(700)), 'long');"
make_db "$db/with_index" \
  "CREATE TABLE fone(numb TEXT PRIMARY KEY, nam TEXT NOT NULL, adr TEXT) WITHOUT ROWID;" \
  "CREATE INDEX fone_nam ON fone(nam);" \
  "INSERT INTO fone VALUES('1','A','B'),('2','C','D');"
make_db "$db/wal" \
  "PRAGMA journal_mode=WAL;" \
  "CREATE TABLE fone(numb, nam, adr);" \
  "INSERT INTO fone VALUES('1','WAL','MODE');"
rm -f "$db"/*-wal "$db"/*-shm

# The split against the single statement: small directories (512-byte
# pages) of the shapes the split meets, and damaged trees of one of them.
split=$corpus/fuzz_split_search
rows() { # rows N ROWID-EXPRESSION
  echo "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n WHERE i<$1-1)" \
    "INSERT INTO fone(rowid, numb, nam, adr) SELECT $2, printf('%04d', (i*7919)%10000)," \
    "CASE WHEN i%97=5 THEN 'ИВАНОВ '||i ELSE 'N'||i END, 'УЛ. '||(i%50) FROM n;"
}
make_db "$split/plain_300" "CREATE TABLE fone(numb TEXT, nam TEXT, adr TEXT);" "$(rows 300 i+1)"
make_db "$split/plain_1200" "CREATE TABLE fone(numb TEXT, nam TEXT, adr TEXT);" "$(rows 1200 i+1)"
make_db "$split/holes" "CREATE TABLE fone(numb TEXT, nam TEXT, adr TEXT);" \
  "$(rows 400 'i*23058430092136939-9223372036854775807')" \
  "INSERT INTO fone(rowid, numb, nam, adr) VALUES (-9223372036854775808, '1', 'FIRST', 'A'), (9223372036854775807, '2', 'LAST', 'B');"
make_db "$split/integer_key" "CREATE TABLE fone(numb INTEGER PRIMARY KEY, nam TEXT, adr TEXT);" \
  "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n WHERE i<499) INSERT INTO fone SELECT i*3+1, 'N'||i, 'УЛ. '||(i%50) FROM n;"
make_db "$split/indexed" "CREATE TABLE fone(numb TEXT COLLATE NOCASE, nam TEXT, adr TEXT);" \
  "$(rows 400 i+1)" "CREATE INDEX fone_numb ON fone(numb);"
"$damage" "$split/plain_1200" "$split" 4
ls -l "$corpus"/*
