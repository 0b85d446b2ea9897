#pragma once

#include <QString>
#include <QStringList>

class Exception;
class TADOConnection;
class TIdentifierRules;

// The statement template: its text as sent, the placeholders, the checks
// made on it, and the statement for one table.

// The template's lines as an editor holds its text: a final empty line (the
// one a trailing line break leaves) is not counted.
QStringList TemplateLines(const QString& EditorText);
// The template as it is sent: every line followed by CRLF, the last included.
QString TemplateText(const QStringList& Lines);
// The template as sent, from the text as the editor holds it (the window's
// box, or a project's lines joined): TemplateText of TemplateLines.
QString TemplateAsSent(const QString& EditorText);
// A statement as sent, for a reader rather than the database: its lines
// joined by LF, without the line end after the last.
QString StatementAsText(const QString& Sent);

// The three checks made before anything is touched, in this order; each
// failure throws an Exception with the message the user is shown. Either
// placeholder, %TABLE% or %QUOTED_TABLE%, passes the third.
void CheckBatchInput(int TableCount, const QString& Template);

// Whether the template holds %TABLE% (any letter case), which inserts a name
// as it stands and so only runs plain names; and %QUOTED_TABLE%.
bool UsesPlainPlaceholder(const QString& Template);
bool UsesQuotedPlaceholder(const QString& Template);

// The statement for one table, the template scanned once from left to right:
// every "%TABLE%", in any letter case, replaced by the name as it stands and
// every "%QUOTED_TABLE%" by QuotedName; inserted names are not searched again.
QString ExpandStatement(const QString& Template, const QString& Table, const QString& QuotedName = QString());

// The first statement of the template that commits a transaction on its own
// where DDL does (truncate, drop, alter, create, ...), by its verb in small
// letters; empty when there is none.
QString SelfCommittingVerb(const QString& Template);
// Throws Exception when a run in one transaction would run such a
// statement on a database where it commits at once: the rollback at a
// failure could not undo what it did.
void CheckTransactionTemplate(const TADOConnection& Connection, const QString& Template, bool UseTransaction);

// Why a table is not run with this template, or empty when it can be: a name
// that is not plain for the database cannot go into %TABLE%, and
// %QUOTED_TABLE% needs the database's identifier quote.
QString RefusalFor(const QString& Template, const QString& Table, const TIdentifierRules& Rules);

// The first verb of the template's first statement, in small letters
// ("delete", "truncate"); empty where there is none.
QString FirstVerb(const QString& Template);
// Whether that verb writes: delete, truncate, update, insert, merge.
bool WritingVerb(const QString& Verb);

// What a failure of a table's statement adds for the user, or empty: a
// mixed-case name that %TABLE% inserted bare, on a database that folds
// unquoted names, is looked for in the other case.
QString FoldingHint(const Exception& Failure, const QString& Template, const QString& Table,
                    const TIdentifierRules& Rules);

