/*
 * Builds the PostgreSQL statements that install the server side of the memo store, and the client
 * calls that use them. The SQL functions cover stored text, the acting person and role, a sign-in
 * failure counter, a revision writer whose SHA-256 digest chains each revision to the previous
 * one, one memo-change function for every kind of change, and a queued access-log writer.
 * ServerRecordFunctions first drops the older signatures, then creates everything and revokes
 * public execute rights. ServerRights creates the role groups and grants tables and entry points,
 * and ServerSignInState decides what the workstations' group may do. At run time ServerWriter
 * flushes queued access records and then sends one ondrel_memo_change call per change, while
 * ServerAccessLog builds the call for a batch of queued records.
 */
#include "data/server_records.h"

#include <QSqlQuery>
#include <map>

#include "core/app_error.h"
#include "data/access_log.h"
#include "data/db_connection.h"
#include "data/memo_change.h"
#include "data/memo_search.h"
#include "data/revisions.h"
#include "data/stamps.h"
#include "data/tables.h"

namespace ondrel {

namespace {

// A server's text keeps U+0000 as U+E000 '0' and U+E000 doubled; the digest
// is over the text the program stored, so that is undone (rare: the digest's
// expression calls this only for a text that holds U+E000).
const char* const kDigestHelpers[] = {
    R"sql(CREATE OR REPLACE FUNCTION ondrel_stored_text(t text) RETURNS bytea
LANGUAGE plpgsql IMMUTABLE SET search_path = pg_catalog, pg_temp AS $f$
DECLARE
  result bytea := '';
  i integer := 1;
  n integer := length(t);
  c text;
BEGIN
  IF strpos(t, U&'\E000') = 0 THEN RETURN convert_to(t, 'UTF8'); END IF;
  WHILE i <= n LOOP
    c := substr(t, i, 1);
    IF c = U&'\E000' AND i < n THEN
      i := i + 1;
      c := substr(t, i, 1);
      IF c = '0' THEN
        result := result || '\x00'::bytea;
      ELSE
        result := result || convert_to(c, 'UTF8');
      END IF;
    ELSE
      result := result || convert_to(c, 'UTF8');
    END IF;
    i := i + 1;
  END LOOP;
  RETURN result;
END $f$)sql",
    // Who the records name: the login the server checked, "login 氏名" for
    // a person of the staff table. Nothing the client sets counts.
    // These small ones run in every change: PL/pgSQL keeps their plans for
    // the connection, where a plain SQL function is planned at each call.
    R"sql(CREATE OR REPLACE FUNCTION ondrel_person() RETURNS text
LANGUAGE plpgsql STABLE SET search_path = public, pg_temp AS $f$ BEGIN
  RETURN coalesce((SELECT Login || ' ' || Name FROM tblMasStaff WHERE Login = session_user::text),
                  session_user::text);
END $f$)sql",
    // What the login may do: NULL while sign-in is off (no active person:
    // anyone may, as before staff existed), '' for a login that is no
    // active person, else the person's role.
    R"sql(CREATE OR REPLACE FUNCTION ondrel_acting_role() RETURNS text
LANGUAGE plpgsql STABLE SET search_path = public, pg_temp AS $f$ BEGIN
  RETURN CASE WHEN NOT EXISTS (SELECT 1 FROM tblMasStaff WHERE Active = 1) THEN NULL
    ELSE coalesce((SELECT Role FROM tblMasStaff WHERE Login = session_user::text AND Active = 1), '')
    END;
END $f$)sql",
};

// Sign-in on a server: the workstation's own login learns whether it is on
// and counts a wrong password; the server checks the password itself (a
// connection as the person). Counted here, so neither another PC nor a
// restart starts the count again.
const char* const kSignInFunctions[] = {"ondrel_sign_in_on", "ondrel_sign_in_wait",
                                        "ondrel_sign_in_failed", "ondrel_sign_in_ok"};
// ondrel_sign_in_key maps any login that is not in tblMasStaff to '', so all unknown logins share
// one row of tblSignInFailure. The fifth wrong attempt resets Wrong to 0 and sets Until 60 seconds
// ahead. ondrel_sign_in_wait returns the whole seconds still left, rounded up, so 42.3 seconds
// left gives 43, and it gives 0 once Until has passed. ondrel_sign_in_ok deletes by session_user,
// not by key. The SECURITY DEFINER functions can still write the table after PUBLIC loses its
// rights to it.
const char* const kSignIn[] = {
    R"sql(CREATE TABLE IF NOT EXISTS tblSignInFailure (Login text PRIMARY KEY,
  Wrong integer NOT NULL DEFAULT 0, Until timestamptz))sql",
    "REVOKE ALL ON tblSignInFailure FROM PUBLIC",
    R"sql(CREATE OR REPLACE FUNCTION ondrel_sign_in_on() RETURNS boolean
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = public, pg_temp AS $f$
  SELECT EXISTS (SELECT 1 FROM tblMasStaff WHERE Active = 1)
$f$)sql",
    // Every login that is no person shares one count ('').
    R"sql(CREATE OR REPLACE FUNCTION ondrel_sign_in_key(p_login text) RETURNS text
LANGUAGE sql STABLE SET search_path = public, pg_temp AS $f$
  SELECT CASE WHEN EXISTS (SELECT 1 FROM tblMasStaff WHERE Login = p_login) THEN p_login ELSE '' END
$f$)sql",
    R"sql(CREATE OR REPLACE FUNCTION ondrel_sign_in_wait(p_login text) RETURNS integer
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = public, pg_temp AS $f$
  SELECT coalesce((SELECT ceil(extract(epoch FROM Until - clock_timestamp()))::integer
                     FROM tblSignInFailure
                    WHERE Login = ondrel_sign_in_key(p_login) AND Until > clock_timestamp()), 0)
$f$)sql",
    R"sql(CREATE OR REPLACE FUNCTION ondrel_sign_in_failed(p_login text, p_ws text,
    OUT known boolean, OUT wait integer)
LANGUAGE plpgsql SECURITY DEFINER SET search_path = public, pg_temp AS $f$
DECLARE
  k text := ondrel_sign_in_key(p_login);
  n integer;
BEGIN
  known := k <> '';
  INSERT INTO tblSignInFailure AS f (Login, Wrong) VALUES (k, 1)
    ON CONFLICT (Login) DO UPDATE SET Wrong = f.Wrong + 1 RETURNING f.Wrong INTO n;
  wait := 0;
  IF n >= 5 THEN
    UPDATE tblSignInFailure SET Wrong = 0, Until = clock_timestamp() + interval '60 seconds'
      WHERE Login = k;
    wait := 60;
  END IF;
  -- The login is named only when it is a person's (what was typed may be a
  -- password put into the wrong box).
  PERFORM ondrel_access_row(0, 'サインイン失敗（' || CASE WHEN known THEN k ELSE '不明な職員ID' END
                               || '）', left(p_ws, 255));
END $f$)sql",
    R"sql(CREATE OR REPLACE FUNCTION ondrel_sign_in_ok() RETURNS void
LANGUAGE sql SECURITY DEFINER SET search_path = public, pg_temp AS $f$
  DELETE FROM tblSignInFailure WHERE Login = session_user::text
$f$)sql",
};

// The digest's encoding of each value, as the program's own (DigestBytes):
// "<byte length>:" then N for NULL, I and the number, D and the ISO date, T
// and the UTF-8 text. Spelt out with built-in functions only: called SQL
// functions are not inlined here and cost more than the rest of a save.
QString TextDigest(const QString& x) {
    // The cheap convert_to path is taken when the text holds no U+E000. Only otherwise is
    // ondrel_stored_text called to turn the escapes back into the bytes the program stored. x is
    // pasted in several times, so it must be a bare variable or column reference.
    const QString bytes = QStringLiteral(
                              "(CASE WHEN strpos(%1, U&'\\E000') = 0 THEN convert_to(%1, 'UTF8') "
                              "ELSE ondrel_stored_text(%1) END)")
                              .arg(x);
    // The length prefix counts the type letter plus the payload bytes. The text 'ab' gives 2
    // bytes, so the result is '3:Tab'. A NULL text gives '1:N', which is itself one letter long.
    return QStringLiteral(
               "(CASE WHEN %1 IS NULL THEN convert_to('1:N', 'UTF8') ELSE "
               "convert_to((octet_length(%2) + 1)::text || ':T', 'UTF8') || %2 END)")
        .arg(x, bytes);
}

// A number or a date: ASCII, so its length is its byte length.
QString AsciiDigest(const QString& text) {
    // 'I' || NULL is NULL, so coalesce turns a NULL number or date into '1:N'. The integer 42
    // becomes 'I42' and then '3:I42'.
    return QStringLiteral("convert_to(coalesce(length(%1)::text || ':' || %1, '1:N'), 'UTF8')")
        .arg(text);
}

// The type letter is prepended before AsciiDigest measures the text, so the length includes it.
QString IntDigest(const QString& x) { return AsciiDigest(QStringLiteral("('I' || %1)").arg(x)); }

// A ten-character ISO date plus its letter always gives the prefix '11:'. A NULL date falls back
// to '1:N' the same way as a number.
QString DateDigest(const QString& x) {
    return AsciiDigest(QStringLiteral("('D' || to_char(%1, 'YYYY-MM-DD'))").arg(x));
}

// The record's writers: the revision of a memo as it is now, chained to the
// last, and one access record; the clock and the person are the server's.
QString RecordWriters() {
    // The digest's fields as the function holds them: its variables for the
    // revision's own, the memo's row for the rest.
    const std::map<QString, QString> own{{QStringLiteral("PrevDigest"), QStringLiteral("v_prev")},
                                         {QStringLiteral("MainKey"), QStringLiteral("p_key")},
                                         {QStringLiteral("Action"), QStringLiteral("p_action")},
                                         {QStringLiteral("ChangedAt"), QStringLiteral("v_at")},
                                         {QStringLiteral("ChangedBy"), QStringLiteral("v_person")},
                                         {QStringLiteral("Workstation"), QStringLiteral("p_ws")}};
    // The digest pieces are concatenated in the order RevisionDigestFields gives them, so that
    // order decides the hash.
    QStringList digest;
    for (const tables::Column& f : tables::RevisionDigestFields()) {
        const auto it = own.find(f.name);
        // A field that the function holds in its own variable is read from there. Any other field
        // is read from the memo row m, as it is at the time of the append.
        const QString x = it != own.end() ? it->second : QStringLiteral("m.") + f.name;
        // Any column type other than Text or Integer is encoded as a date.
        digest << (f.type == tables::ColumnType::Text      ? TextDigest(x)
                   : f.type == tables::ColumnType::Integer ? IntDigest(x)
                                                           : DateDigest(x));
    }
    // A note enters the digest only when there is one, as the program's.
    QStringList note, noteNull;
    // Each note column maps to a parameter of ondrel_append_revision. A note field missing from
    // this map makes at() throw std::out_of_range while the statements are being built.
    const std::map<QString, QString> noteArgs{
        {QStringLiteral("Original"), QStringLiteral("p_original")},
        {QStringLiteral("Reason"), QStringLiteral("p_reason")},
        {QStringLiteral("ForDoctor"), QStringLiteral("p_doctor")}};
    for (const tables::Column& f : tables::RevisionNoteFields()) {
        const QString x = noteArgs.at(f.name);
        // The note columns are only text or integer. Anything that is not text is encoded as a
        // number.
        note << (f.type == tables::ColumnType::Text ? TextDigest(x) : IntDigest(x));
        noteNull << x + QStringLiteral(" IS NULL");
    }
    // When every note argument is NULL, the note contributes an empty bytea. A revision without a
    // note therefore hashes only the regular fields.
    digest << QStringLiteral("(CASE WHEN %1 THEN ''::bytea ELSE %2 END)")
                  .arg(noteNull.join(QStringLiteral(" AND ")), note.join(QStringLiteral(" || ")));
    QStringList memoValues;
    // These values are listed in the same order as RevisionMemoColumns, which fills the column
    // list (%2) of the INSERT.
    for (const QString& c : tables::RevisionMemoColumns()) memoValues << QStringLiteral("m.") + c;
    // The FOR UPDATE on tblChainLock serialises all appends. Reading the last Digest and inserting
    // the new row then happen with no other revision in between, so each PrevDigest names the true
    // predecessor. The first revision ever gets '' as PrevDigest. The time and the person come
    // from the server, and a missing memo raises an error. Doubled percent signs survive the arg()
    // calls and become the single % that RAISE and %ROWTYPE need.
    return QStringLiteral(
               R"sql(CREATE OR REPLACE FUNCTION ondrel_append_revision(p_key integer, p_action text, p_ws text,
    p_original integer, p_reason text, p_doctor text)
RETURNS void LANGUAGE plpgsql SECURITY DEFINER SET search_path = public, pg_temp AS $f$
DECLARE
  m tblDatCommon%%ROWTYPE;
  v_at text;
  v_person text := ondrel_person();
  v_prev text;
  v_digest text;
BEGIN
  PERFORM 1 FROM tblChainLock FOR UPDATE;
  SELECT * INTO m FROM tblDatCommon WHERE MainKey = p_key;
  IF NOT FOUND THEN RAISE EXCEPTION 'no memo %%', p_key; END IF;
  v_at := to_char(clock_timestamp(), 'YYYY-MM-DD HH24:MI:SS.MS');
  v_prev := coalesce((SELECT Digest FROM tblDatRevision ORDER BY RevisionKey DESC LIMIT 1), '');
  v_digest := encode(sha256(%1), 'hex');
  INSERT INTO tblDatRevision (MainKey, Action, ChangedAt, ChangedBy, Workstation, %2,
      PrevDigest, Digest, Original, Reason, ForDoctor)
    VALUES (p_key, p_action, v_at, v_person, p_ws, %3, v_prev, v_digest, p_original, p_reason,
            p_doctor);
END $f$)sql")
        .arg(digest.join(QStringLiteral("\n    || ")),
             tables::RevisionMemoColumns().join(QStringLiteral(", ")),
             memoValues.join(QStringLiteral(", ")))
        .replace(QStringLiteral("%%"), QStringLiteral("%"));
}

// Writes one access row with the server's clock and ondrel_person(). Both ondrel_sign_in_failed
// and ondrel_memo_change call it.
const char* const kAccessRow =
    R"sql(CREATE OR REPLACE FUNCTION ondrel_access_row(p_chart integer, p_action text, p_ws text)
RETURNS void LANGUAGE plpgsql SECURITY DEFINER SET search_path = public, pg_temp AS $f$ BEGIN
  INSERT INTO tblAccessLog (At, Person, Workstation, KarteNo, Action)
    VALUES (to_char(clock_timestamp(), 'YYYY-MM-DD HH24:MI:SS.MS'), ondrel_person(), p_ws, p_chart,
            p_action);
END $f$)sql";

// The four list builders below all run over the categories 0..kCategoryCount-1 in the same order,
// because the SQL matches them by position. With 3 categories this one gives "p_t0 text, p_t1
// text, p_t2 text".
QString TextParameters() {
    QStringList p;
    for (int k = 0; k < kCategoryCount; ++k) p << QStringLiteral("p_t%1 text").arg(k);
    return p.join(QStringLiteral(", "));
}

QString TextArguments() {
    QStringList p;
    for (int k = 0; k < kCategoryCount; ++k) p << QStringLiteral("p_t%1").arg(k);
    return p.join(QStringLiteral(", "));
}

// In PostgreSQL, GREATEST skips NULL arguments. If all texts are NULL the result is NULL, the
// length comparison is not true, and no error is raised.
QString TextLengths() {
    QStringList p;
    for (int k = 0; k < kCategoryCount; ++k) p << QStringLiteral("length(p_t%1)").arg(k);
    return p.join(QStringLiteral(", "));
}

// Pairs each category's column with its parameter, for example "<column of 0> = p_t0", for the
// UPDATE's SET list.
QString TextAssignments() {
    QStringList p;
    for (int k = 0; k < kCategoryCount; ++k)
        p << QStringLiteral("%1 = p_t%2").arg(tables::TextColumn(k)).arg(k);
    return p.join(QStringLiteral(", "));
}

// With the prefix "r." this gives the revision row's text columns, which a restore copies back.
QString TextColumns(const QString& prefix = {}) {
    QStringList p;
    for (int k = 0; k < kCategoryCount; ++k) p << prefix + tables::TextColumn(k);
    return p.join(QStringLiteral(", "));
}

// Doubles any single quote to make an SQL string literal, so it's becomes 'it''s'.
QString Quoted(const QString& word) {
    return u'\'' + QString(word).replace(u'\'', QStringLiteral("''")) + u'\'';
}

// Each kind's access word, as the program's table gives it.
QString AccessWordOfKind() {
    // The CASE has no ELSE, so a kind missing from MemoChangeKinds yields a NULL action.
    // ondrel_memo_change has already raised for any kind it does not handle.
    QString cases;
    for (const MemoChangeKindInfo& k : MemoChangeKinds())
        cases += QStringLiteral(" WHEN %1 THEN %2")
                     .arg(Quoted(k.action), Quoted(AccessActionText(k.access)));
    return QStringLiteral("CASE p_kind") + cases + QStringLiteral(" END");
}

// The one function that changes a memo, for every kind; NULL when the memo
// is no longer at the version read (restore: no longer deleted).
QString MemoChangeFunction() {
    // Placeholders: %1 to %4 are filled by the first arg() and %5 to %7 by the second, then %8
    // memo limit, %9 reason limit, %10 rule text. Refusals tied to role or input raise errors,
    // while a stale version or a wrong state returns NULL. A branch of 9 or less needs chart 0,
    // otherwise chart = branch/10, so branch 123 needs chart 12. A delete appends its revision
    // before removing the row, so the revision keeps the content. A restore takes only the memo's
    // latest revision, which must be a delete, and reinserts the row with RowVersion + 1.
    return QStringLiteral(
               R"sql(CREATE OR REPLACE FUNCTION ondrel_memo_change(p_kind text, p_key integer,
    p_version integer, p_revision bigint, p_form integer, p_chart integer, p_branch integer,
    p_date date, %1, p_ws text, p_original integer DEFAULT NULL, p_reason text DEFAULT NULL,
    p_doctor text DEFAULT NULL)
RETURNS integer LANGUAGE plpgsql SECURITY DEFINER SET search_path = public, pg_temp AS $f$
DECLARE
  k integer := p_key;
  b integer;
  r tblDatRevision%%ROWTYPE;
  v_role text := ondrel_acting_role();
  v_waits text;
BEGIN
  -- Who may: the server's login, never the client's word.
  IF v_role = '' THEN
    RAISE EXCEPTION 'ondrel: refused: not signed in as a person of the staff';
  END IF;
  IF v_role = 'clerk' THEN
    RAISE EXCEPTION 'ondrel: refused: a clerk does not write memos';
  END IF;
  -- What the program checks before it calls, checked again for any caller.
  -- A confirmation and an amendment name their person: none without sign-in.
  IF (p_kind IN ('confirm', 'amend', 'approve', 'sendback') OR p_doctor IS NOT NULL)
      AND v_role IS NULL THEN
    RAISE EXCEPTION 'ondrel: refused: confirmations need sign-in';
  END IF;
  -- Written on a doctor's behalf: an active doctor of the staff, not the writer.
  IF p_doctor IS NOT NULL AND (p_kind NOT IN ('insert', 'update', 'revert', 'amend')
      OR p_doctor = session_user::text OR NOT EXISTS (SELECT 1 FROM tblMasStaff
      WHERE Login = p_doctor AND Role = 'doctor' AND Active = 1)) THEN
    RAISE EXCEPTION 'ondrel: refused: not a doctor to write for';
  END IF;
  IF p_kind = 'sendback' AND (p_reason IS NULL OR btrim(p_reason) = '' OR length(p_reason) > %9) THEN
    RAISE EXCEPTION 'ondrel: memo refused: comment';
  END IF;
  IF p_kind = 'amend' AND (p_reason IS NULL OR btrim(p_reason) = '' OR length(p_reason) > %9) THEN
    RAISE EXCEPTION 'ondrel: memo refused: reason';
  END IF;
  -- A confirmation by the clinic's rule says so; no other reason is taken.
  IF p_kind = 'confirm' AND p_reason IS DISTINCT FROM '%10' AND p_reason IS NOT NULL THEN
    RAISE EXCEPTION 'ondrel: memo refused: reason';
  END IF;
  -- A confirmed memo is final, whoever asks (NULL: the caller learns why).
  IF p_kind IN ('update', 'revert', 'delete', 'confirm', 'approve', 'sendback')
      AND ondrel_memo_confirmed(p_key) THEN
    RETURN NULL;
  END IF;
  -- One that waits for a doctor: only that doctor ends the wait, and nobody
  -- confirms it otherwise (nor the clinic's rule).
  IF p_kind IN ('confirm', 'approve', 'sendback') THEN
    SELECT ForDoctor INTO v_waits FROM tblDatRevision WHERE MainKey = p_key
      AND ForDoctor IS NOT NULL AND Action NOT IN ('approve', 'sendback')
      ORDER BY RevisionKey DESC LIMIT 1;
    IF p_kind = 'confirm' AND v_waits IS NOT NULL THEN RETURN NULL; END IF;
    IF p_kind <> 'confirm' AND (v_role IS DISTINCT FROM 'doctor' OR v_waits IS NULL
        OR v_waits <> session_user::text) THEN
      RETURN NULL;
    END IF;
  END IF;
  IF p_kind = 'amend' AND NOT EXISTS (SELECT 1 FROM tblDatCommon WHERE MainKey = p_original
      AND FormCode = p_form AND KarteNo = p_chart AND ondrel_memo_confirmed(p_original)) THEN
    RETURN NULL;
  END IF;
  IF p_kind IN ('insert', 'amend') AND (p_form IS NULL OR p_form NOT BETWEEN 0 AND 6 OR p_branch IS NULL
      OR p_branch < 0 OR p_chart IS DISTINCT FROM (CASE WHEN p_branch <= 9 THEN 0 ELSE p_branch / 10 END)) THEN
    RAISE EXCEPTION 'ondrel: memo refused: category or chart number';
  END IF;
  IF p_kind IN ('insert', 'update', 'revert', 'amend') THEN
    IF p_date NOT BETWEEN DATE '1900-01-01' AND DATE '2099-12-31' THEN
      RAISE EXCEPTION 'ondrel: memo refused: date';
    END IF;
    -- An expression, not a query: no statement run for each save.
    IF GREATEST(%7) > %8 THEN
      RAISE EXCEPTION 'ondrel: memo refused: text too long';
    END IF;
  END IF;
  IF p_kind IN ('insert', 'amend') THEN
    INSERT INTO tblDatCommon (FormCode, KarteNo, KarteNoBranch, CreDate, %2)
      VALUES (p_form, p_chart, p_branch, p_date, %3) RETURNING MainKey, KarteNoBranch INTO k, b;
  ELSIF p_kind IN ('update', 'revert') THEN
    UPDATE tblDatCommon SET RowVersion = RowVersion + 1, CreDate = p_date, %4
      WHERE MainKey = p_key AND RowVersion = p_version RETURNING KarteNoBranch INTO b;
    IF NOT FOUND THEN RETURN NULL; END IF;
  ELSIF p_kind = 'delete' THEN
    SELECT KarteNoBranch INTO b FROM tblDatCommon WHERE MainKey = p_key AND RowVersion = p_version
      FOR UPDATE;
    IF NOT FOUND THEN RETURN NULL; END IF;
    -- The revision keeps the row as it was.
    PERFORM ondrel_append_revision(p_key, p_kind, p_ws, NULL, NULL, NULL);
    DELETE FROM tblDatCommon WHERE MainKey = p_key;
  ELSIF p_kind IN ('confirm', 'approve', 'sendback') THEN
    SELECT KarteNoBranch INTO b FROM tblDatCommon WHERE MainKey = p_key AND RowVersion = p_version
      FOR UPDATE;
    IF NOT FOUND THEN RETURN NULL; END IF;
    -- Its author (the person of its first revision) or a doctor; by the
    -- clinic's rule, anyone signed in.
    IF p_kind = 'confirm' AND v_role IS DISTINCT FROM 'doctor' AND p_reason IS NULL AND split_part(coalesce((SELECT ChangedBy FROM tblDatRevision
        WHERE MainKey = p_key ORDER BY RevisionKey LIMIT 1), ''), ' ', 1) <> session_user::text THEN
      RETURN NULL;
    END IF;
  ELSIF p_kind = 'restore' THEN
    -- One restorer at a time: the memo's absence checked here holds to the insert.
    PERFORM 1 FROM tblChainLock FOR UPDATE;
    SELECT * INTO r FROM tblDatRevision WHERE RevisionKey = p_revision;
    IF NOT FOUND OR r.Action <> 'delete'
       OR EXISTS (SELECT 1 FROM tblDatRevision WHERE MainKey = r.MainKey AND RevisionKey > p_revision)
       OR EXISTS (SELECT 1 FROM tblDatCommon WHERE MainKey = r.MainKey) THEN
      RETURN NULL;
    END IF;
    INSERT INTO tblDatCommon (MainKey, FormCode, KarteNo, KarteNoBranch, CreDate, %2, RowVersion)
      VALUES (r.MainKey, r.FormCode, r.KarteNo, r.KarteNoBranch, r.CreDate, %5, r.RowVersion + 1);
    k := r.MainKey;
    b := r.KarteNoBranch;
  ELSE
    RAISE EXCEPTION 'not a change: %%', p_kind;
  END IF;
  IF p_kind <> 'delete' THEN
    PERFORM ondrel_append_revision(k, p_kind, p_ws, CASE WHEN p_kind = 'amend' THEN p_original END,
        CASE WHEN p_kind IN ('amend', 'confirm', 'sendback') THEN p_reason END,
        CASE WHEN p_kind IN ('approve', 'sendback') THEN session_user::text ELSE p_doctor END);
  END IF;
  PERFORM ondrel_access_row(b, %6, p_ws);
  RETURN k;
END $f$)sql")
        .arg(TextParameters(), TextColumns(), TextArguments(), TextAssignments())
        .arg(TextColumns(QStringLiteral("r.")), AccessWordOfKind(), TextLengths())
        .arg(kMemoTextLimit)
        .arg(kReasonLimit)
        .arg(QString::fromUtf16(kConfirmedByRule))
        .replace(QStringLiteral("%%"), QStringLiteral("%"));
}

// Views, reports, sign-ins and searches come queued with the workstation's
// time; only those may be written so.
QString AccessLogFunction() {
    // Each queued action must equal one of the allowed words or start with one of the allowed
    // prefixes. Every prefix adds a NOT LIKE test that is joined to the NOT IN test.
    QStringList words, prefixes;
    for (const QString& w : QueuedActionWords()) words << Quoted(w);
    for (const QString& p : QueuedActionPrefixes())
        prefixes << QStringLiteral(" AND a NOT LIKE %1").arg(Quoted(p + u'%'));
    // An empty batch passes the count check: array_length of an empty array is NULL, and two NULLs
    // are not distinct. p_at is accepted but never written. WITH ORDINALITY keeps the rows in
    // queue order, and chart 0 (no patient) is always kept. The search pattern takes 1–6 digits of
    // length and 1–9 of hits, and a failed sign-in takes 1–32 non-control characters.
    return QStringLiteral(
               R"sql(CREATE OR REPLACE FUNCTION ondrel_access_log(p_at text[], p_chart integer[],
    p_action text[], p_ws text)
RETURNS void LANGUAGE plpgsql SECURITY DEFINER SET search_path = public, pg_temp AS $f$
BEGIN
  IF ondrel_acting_role() = '' THEN
    RAISE EXCEPTION 'ondrel: refused: not signed in as a person of the staff';
  END IF;
  IF EXISTS (SELECT 1 FROM unnest(p_action) a WHERE a IS NULL OR (a NOT IN (%1)%2)) THEN
    RAISE EXCEPTION 'only views, reports, sign-ins and searches are queued';
  END IF;
  -- Each the program's own form: a search by its length and hits only, a
  -- failed sign-in by at most a login's length.
  IF EXISTS (SELECT 1 FROM unnest(p_action) a WHERE (a LIKE %3 AND a !~ %4)
                                                 OR (a LIKE %5 AND a !~ %6)) THEN
    RAISE EXCEPTION 'not an access record the program writes';
  END IF;
  IF coalesce(array_length(p_action, 1), 0) > %7
     OR array_length(p_action, 1) IS DISTINCT FROM array_length(p_chart, 1)
     OR p_ws IS NULL OR length(p_ws) > 255 THEN
    RAISE EXCEPTION 'too many access records at once, or no workstation';
  END IF;
  -- The server's clock, not the one the workstation sent: a queued record
  -- is written seconds after its event, never at a time someone chose. A
  -- chart that is not (or no longer) registered is no patient's: its row is
  -- left out rather than the workstation's whole queue refused.
  INSERT INTO tblAccessLog (At, Person, Workstation, KarteNo, Action)
    SELECT to_char(clock_timestamp(), 'YYYY-MM-DD HH24:MI:SS.MS'), ondrel_person(), p_ws, c, x
      FROM unnest(p_chart, p_action) WITH ORDINALITY AS q(c, x, n)
      WHERE c = 0 OR EXISTS (SELECT 1 FROM 患者マスター WHERE カルテ番号 = c)
      ORDER BY n;
END $f$)sql")
        .arg(words.join(QStringLiteral(", ")), prefixes.join(QString()),
             Quoted(SearchWord() + QStringLiteral("（%")),
             Quoted(u'^' + SearchWord() + QStringLiteral("（[0-9]{1,6}文字・[0-9]{1,9}件）$")),
             Quoted(SignInEventText(SignInEvent::Failed) + QStringLiteral("（%")),
             Quoted(u'^' + SignInEventText(SignInEvent::Failed) +
                    QStringLiteral("（[^[:cntrl:]]{1,32}）$")))
        .arg(kAccessRowsPerCall);
}

}  // namespace

// Built once, on first use, as a function-local static. These are the functions the staff group,
// and the workstations while sign-in is off, may execute.
const QStringList& ServerRecordEntryPoints() {
    // tables::StampEntryPoints adds its names after the three functions defined in this file.
    static const QStringList names =
        QStringList{QStringLiteral("ondrel_memo_change"), QStringLiteral("ondrel_access_log"),
                    QStringLiteral("ondrel_wait_chain")} +
        tables::StampEntryPoints();
    return names;
}

// The drops come first, so that a function with a different signature cannot stay beside the new
// one.
QStringList ServerRecordFunctions() {
    QStringList statements;
    // A database made by an older version: its memo functions, one for each
    // change, give way to the one that takes the kind.
    for (const char* f :
         {"ondrel_memo_insert", "ondrel_memo_update", "ondrel_memo_delete", "ondrel_memo_restore"})
        statements << QStringLiteral("DROP FUNCTION IF EXISTS %1").arg(QLatin1String(f));
    // … and the ones made before confirmations, which took no note.
    statements << QStringLiteral(
                      "DROP FUNCTION IF EXISTS ondrel_append_revision(integer, text, text)")
               << QStringLiteral(
                      "DROP FUNCTION IF EXISTS ondrel_memo_change(text, integer, integer, bigint, "
                      "integer, integer, integer, date, %1, text)")
                      .arg(QStringList(kCategoryCount, QStringLiteral("text")).join(u','))
               << QStringLiteral(
                      "DROP FUNCTION IF EXISTS ondrel_memo_change(text, integer, integer, bigint, "
                      "integer, integer, integer, date, %1, text, integer, text)")
                      .arg(QStringList(kCategoryCount, QStringLiteral("text")).join(u','));
    // ondrel_memo_confirmed treats a memo as final once any of its revisions has an action in
    // FinalActions. ondrel_wait_chain takes the chain lock inside an inner block and then raises.
    // Catching the raise rolls back that block and releases the lock, so the caller only waits for
    // the current holder to finish and ends up holding nothing.
    statements << tables::RevisionNoteColumns(Engine::Postgres)
               << QStringLiteral(
                      "CREATE OR REPLACE FUNCTION ondrel_memo_confirmed(p_key integer) RETURNS "
                      "boolean LANGUAGE plpgsql STABLE SET search_path = public, pg_temp AS "
                      "$f$ BEGIN RETURN EXISTS (SELECT 1 FROM tblDatRevision WHERE MainKey = "
                      "p_key AND Action IN (%1)); END $f$")
                      .arg(tables::FinalActions())
               << tables::ConfirmedGuard(Engine::Postgres);
    // The chain's lock: one row only the owner (these functions run as it)
    // may lock. A workstation may wait for it, never hold it.
    statements << QStringLiteral("CREATE TABLE IF NOT EXISTS tblChainLock (Id integer PRIMARY KEY)")
               << QStringLiteral("INSERT INTO tblChainLock (Id) VALUES (1) ON CONFLICT DO NOTHING")
               << QStringLiteral("REVOKE ALL ON tblChainLock FROM PUBLIC")
               << QStringLiteral(
                      "CREATE OR REPLACE FUNCTION ondrel_wait_chain() RETURNS void LANGUAGE "
                      "plpgsql SECURITY DEFINER SET search_path = public, pg_temp AS $f$ BEGIN "
                      "BEGIN PERFORM 1 FROM tblChainLock FOR UPDATE; RAISE EXCEPTION "
                      "'ondrel: waited'; EXCEPTION WHEN raise_exception THEN NULL; END; END $f$");
    // The digest helper must exist before a save runs, because the revision writer's expression
    // calls ondrel_stored_text for text holding U+E000.
    for (const char* sql : kDigestHelpers) statements << QString::fromUtf8(sql);
    for (const char* sql : kSignIn) statements << QString::fromUtf8(sql);
    // The revision writer, the access row writer, the memo change function, the access log
    // function and the search statements follow, in that order.
    statements << RecordWriters() << QString::fromUtf8(kAccessRow) << MemoChangeFunction()
               << AccessLogFunction() << tables::SearchStatements(Engine::Postgres);
    // A function may be called by anyone unless told otherwise.
    for (const char* f :
         {"ondrel_stored_text", "ondrel_person", "ondrel_acting_role", "ondrel_append_revision",
          "ondrel_access_row", "ondrel_sign_in_key", "ondrel_confirmed_guard"})
        statements << QStringLiteral("REVOKE ALL ON FUNCTION %1 FROM PUBLIC").arg(QLatin1String(f));
    // The people's: given to the staff's group (and to the workstations
    // while sign-in is off, ServerSignInState).
    for (const QString& f : ServerRecordEntryPoints())
        statements << QStringLiteral("REVOKE ALL ON FUNCTION %1 FROM PUBLIC").arg(f);
    // The sign-in functions are revoked from PUBLIC here. ServerRights gives them back to
    // ondrel_users only.
    for (const char* f : kSignInFunctions)
        statements << QStringLiteral("REVOKE ALL ON FUNCTION %1 FROM PUBLIC").arg(QLatin1String(f));
    // The caller runs these statements in list order.
    return statements;
}

namespace {

// The tables a signed-in person may read. Writes to them happen only through the SECURITY DEFINER
// functions.
const QString kPeopleTables = QStringLiteral(
    "tblDatCommon, tblDatRevision, tblAccessLog, 患者マスター, tblMasPhrase, tblMasStaff, "
    "tblDatTimeStamp, tblStampDay");

// What a person may do (`grant`: "GRANT … TO", else "REVOKE … FROM").
QStringList PeopleRights(const QString& who, bool grant) {
    // The same statements serve both granting and taking back, so the two always cover the same
    // objects.
    const QString verb = grant ? QStringLiteral("GRANT") : QStringLiteral("REVOKE");
    const QString to = grant ? QStringLiteral(" TO ") : QStringLiteral(" FROM ");
    // One SELECT on all of kPeopleTables, then EXECUTE on each entry point.
    QStringList s{verb + QStringLiteral(" SELECT ON ") + kPeopleTables + to + who};
    for (const QString& f : ServerRecordEntryPoints())
        s << verb + QStringLiteral(" EXECUTE ON FUNCTION ") + f + to + who;
    return s;
}

// What an administrator may do besides: 定型文 and the category names.
QStringList AdminRights(const QString& who, bool grant) {
    // With grant false this revokes exactly what grant true gives.
    const QString verb = grant ? QStringLiteral("GRANT") : QStringLiteral("REVOKE");
    const QString to = grant ? QStringLiteral(" TO ") : QStringLiteral(" FROM ");
    // The phrase sequence needs USAGE, or an insert into tblMasPhrase could not take its next key.
    return {verb + QStringLiteral(" UPDATE ON tblMasSystemA") + to + who,
            verb + QStringLiteral(" INSERT, UPDATE, DELETE ON tblMasPhrase") + to + who,
            verb + QStringLiteral(" USAGE ON SEQUENCE tblmasphrase_phrasekey_seq") + to + who};
}

// The check and the create can race with another database's init in the same cluster. The handler
// then swallows the duplicate, so the statement never fails on an existing role. The name is
// pasted in both as a literal and as an identifier.
QString CreateRole(const QString& name) {
    // The cluster's: an init of another database may make it meanwhile.
    return QStringLiteral(
               "DO $$ BEGIN IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = '%1') THEN "
               "CREATE ROLE %1 NOLOGIN; END IF; EXCEPTION WHEN duplicate_object OR "
               "unique_violation THEN NULL; END $$")
        .arg(name);
}

}  // namespace

// A role name such as "doctor" gives the group "ondrel_doctor".
QString ServerRoleGroup(const QString& roleName) { return QStringLiteral("ondrel_") + roleName; }

// Creates the groups, makes each group in kServerRoleGroups a member of both ondrel_users and
// ondrel_staff, revokes all earlier rights, and grants the current ones. Because rights are
// revoked before they are granted, running this again leaves the same rights.
QStringList ServerRights() {
    QStringList s{CreateRole(QStringLiteral("ondrel_users")),
                  CreateRole(QStringLiteral("ondrel_staff"))};
    QStringList groups;
    for (const char* g : kServerRoleGroups) {
        s << CreateRole(QLatin1String(g));
        groups << QLatin1String(g);
    }
    // Membership makes every group inherit the workstation frame rights of ondrel_users and the
    // people's rights of ondrel_staff.
    s << QStringLiteral("GRANT ondrel_users, ondrel_staff TO ") + groups.join(QStringLiteral(", "))
      << QStringLiteral("GRANT USAGE ON SCHEMA public TO ondrel_users")
      // Rights given before are taken back, then given as they are now.
      << QStringLiteral(
             "REVOKE ALL ON tblDatCommon, tblDatRevision, tblAccessLog, tblMasSystemA, "
             "患者マスター, 医院情報, tblMasStaff, tblMasPhrase, tblDatTimeStamp, tblStampDay "
             "FROM ondrel_users, "
             "ondrel_staff, ") +
             groups.join(QStringLiteral(", "))
      << QStringLiteral(
             "REVOKE ALL ON SEQUENCE tbldatcommon_mainkey_seq, "
             "tbldatrevision_revisionkey_seq, tblaccesslog_logkey_seq, "
             "tblmasphrase_phrasekey_seq FROM ondrel_users, ondrel_staff, ") +
             groups.join(QStringLiteral(", "))
      // The window's frame before anyone signs in: the category names and
      // the clinic's name, nothing of a patient.
      << QStringLiteral("GRANT SELECT ON tblMasSystemA, 医院情報 TO ondrel_users");
    // Any workstation login may call the sign-in functions, even before anyone has signed in.
    for (const char* f : kSignInFunctions)
        s << QStringLiteral("GRANT EXECUTE ON FUNCTION %1 TO ondrel_users").arg(QLatin1String(f));
    // ondrel_admin gets the administrator rights. PeopleRights is given only to ondrel_staff.
    s << PeopleRights(QStringLiteral("ondrel_staff"), true)
      << AdminRights(QStringLiteral("ondrel_admin"), true);
    // A server keeps no password hash: the server checks the password.
    s << QStringLiteral("ALTER TABLE tblMasStaff ALTER COLUMN PasswordHash DROP NOT NULL")
      << QStringLiteral("UPDATE tblMasStaff SET PasswordHash = NULL WHERE PasswordHash IS NOT NULL")
      << ServerSignInState();
    // The last statement, ServerSignInState, sets the workstations' rights from the staff table as
    // it stands now.
    return s;
}

// If any active staff exists, the workstations' group loses the people's and administrator rights,
// so only the frame and sign-in remain to it. Otherwise it gets them all. The DO block reads
// tblMasStaff when it runs, so its result holds for the table at that moment.
QString ServerSignInState() {
    const QString users = QStringLiteral("ondrel_users");
    // The statements from each list are joined with "; " into one branch of the IF.
    return QStringLiteral(
               "DO $$ BEGIN IF EXISTS (SELECT 1 FROM tblMasStaff WHERE Active = 1) THEN %1; "
               "ELSE %2; END IF; END $$")
        .arg((PeopleRights(users, false) + AdminRights(users, false)).join(QStringLiteral("; ")),
             (PeopleRights(users, true) + AdminRights(users, true)).join(QStringLiteral("; ")));
}

namespace {

// n text-cast markers, so 3 gives "?::text, ?::text, ?::text".
QString Marks(int n) {
    QStringList m;
    for (int i = 0; i < n; ++i) m << QStringLiteral("?::text");
    return m.join(QStringLiteral(", "));
}

// The server's writer: one call of ondrel_memo_change, which appends the
// revision and the access record itself, as the login. An insert's key
// comes back before its COMMIT goes (alone); every other change is committed
// in the same round trip, so the chain's lock is not held while its answer
// travels.
class ServerWriter final : public RecordWriter {
  public:
    // Expects the transaction already open on cn. Each path commits before it returns, whether the
    // change is written or refused.
    AppliedChange Write(DbConnection& cn, MemoChange& c,
                        const std::vector<PendingAccess>& queued) override {
        // Written for a doctor: refused with its reason before the server is asked.
        if (!c.note.forDoctor.isEmpty() && c.kind != MemoChangeKind::Approve &&
            c.kind != MemoChangeKind::SendBack) {
            // Refusal is asked only for a change that names a doctor, other than approve or send
            // back. On a refusal the queued access records are still written and committed, and no
            // memo call is made.
            if (const WriteOutcome refused = Refusal(cn, c); refused != WriteOutcome::Done) {
                WriteAccessRecords(cn, queued);
                CommitTransaction(cn);
                return {refused, c.mainKey};
            }
        }
        WriteAccessRecords(cn, queued);
        const CommonRecord& r = c.record;
        // Only insert, update, revert and amend carry a date and texts. The other kinds send
        // NULLs, which the server does not use for them.
        const bool withRecord =
            c.kind != MemoChangeKind::Delete && c.kind != MemoChangeKind::Restore &&
            c.kind != MemoChangeKind::Confirm && c.kind != MemoChangeKind::Approve &&
            c.kind != MemoChangeKind::SendBack;
        // The order must match the function's parameters: kind, key, version read, revision, form,
        // chart, branch, date, then the texts, the workstation and the three note values.
        QVariantList values{KindInfo(c.kind).action,
                            c.mainKey,
                            c.versionRead,
                            c.revisionKey,
                            r.FormCode,
                            r.KarteNo.value,
                            r.KarteNoBranch.value,
                            withRecord ? SqlDate(r.CreDate) : QVariant()};
        for (const QString& t : r.LText) values << (withRecord ? SqlText(t) : QVariant());
        values << Workstation();
        const bool amend = c.kind == MemoChangeKind::Amend;
        // A confirm that carries a reason is a confirmation by the clinic's rule. The server
        // accepts only the rule's own text there.
        const bool byRule = c.kind == MemoChangeKind::Confirm && !c.note.reason.isEmpty();
        const bool sendBack = c.kind == MemoChangeKind::SendBack;
        // For approve and send back the server records the signed-in doctor itself, so no doctor
        // is sent for them.
        const bool forDoctor =
            !c.note.forDoctor.isEmpty() && c.kind != MemoChangeKind::Approve && !sendBack;
        // Each note value goes only with the kinds the server keeps it for. All the others get
        // NULL.
        values << (amend ? QVariant(c.note.original) : QVariant())
               << (amend || byRule || sendBack ? QVariant(c.note.reason) : QVariant())
               << (forDoctor ? QVariant(c.note.forDoctor) : QVariant());
        const QString sql =
            QStringLiteral(
                "Select ondrel_memo_change(?::text, ?::integer, ?::integer, ?::bigint, "
                "?::integer, ?::integer, ?::integer, ?::date, %1, ?::text, ?::integer, ?::text, "
                "?::text)")
                .arg(Marks(kCategoryCount));
        // Stays null when the function returns NULL, meaning the change was not made.
        QVariant key;
        const auto take = [&](const RowReader& row) { key = row.Value(0); };
        // For insert and amend the key is read first and then committed as a separate step. An
        // amend may return NULL when its original is not confirmed, while an insert with no key is
        // an error.
        if (c.kind == MemoChangeKind::Insert || amend) {
            ForEachRow(cn, sql, values, take);
            if (key.isNull() && !amend)
                throw AppError(err::DatabaseBase + 1, QStringLiteral("no key returned"));
            if (!key.isNull()) c.mainKey = key.toInt();
            CommitTransaction(cn);
        } else {
            // The call and its commit go in one round trip, so the chain lock is released without
            // waiting for the answer.
            ForEachRowAndCommit(cn, sql, values, take);
        }
        // On success the returned key is the memo's key, which for a restore is the revision's
        // MainKey.
        if (!key.isNull()) return {WriteOutcome::Done, key.toInt()};
        // A restore that returns NULL means the memo changed elsewhere. Any other NULL is
        // classified by Conflict from the database's current state.
        return {
            c.kind == MemoChangeKind::Restore ? WriteOutcome::ChangedElsewhere : Conflict(cn, c),
            c.mainKey};
    }
};

}  // namespace

// One writer instance, created on first use, is shared by every caller.
RecordWriter& ServerRecordWriter() {
    static ServerWriter writer;
    return writer;
}

// Builds one "?" per element of each list, with the values added in the order at, charts, actions,
// workstation. The server refuses the call when charts and actions differ in length, and it writes
// its own clock in place of at. Empty lists give ARRAY[] with a cast, which PostgreSQL accepts.
std::pair<QString, QVariantList> ServerAccessLog(const QStringList& at, const QList<int>& charts,
                                                 const QStringList& actions) {
    QStringList a, c, x;
    QVariantList values;
    for (const QString& v : at) {
        a << QStringLiteral("?");
        values << v;
    }
    for (const int v : charts) {
        c << QStringLiteral("?");
        values << v;
    }
    for (const QString& v : actions) {
        x << QStringLiteral("?");
        values << v;
    }
    // The workstation is the final bound value, after all three arrays' elements.
    values << Workstation();
    return {QStringLiteral("Select ondrel_access_log(ARRAY[%1]::text[], ARRAY[%2]::integer[], "
                           "ARRAY[%3]::text[], ?::text)")
                .arg(a.join(u','), c.join(u','), x.join(u',')),
            values};
}

}  // namespace ondrel
