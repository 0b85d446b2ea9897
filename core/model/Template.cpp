#include "Template.h"

#include "ADODB.h"
#include "ADOUtils.h"
#include "Exceptions.h"
#include "StrUtils.h"
#include "TableName.h"

#include <QRegularExpression>

#include <algorithm>

namespace {

// Neither text contains the other: in %QUOTED_TABLE% an underscore, not a percent sign, stands
// before TABLE. A search for one therefore never finds the other.
const QString Placeholder = QStringLiteral("%TABLE%");
const QString QuotedPlaceholder = QStringLiteral("%QUOTED_TABLE%");

// A name as a message shows it: characters that would break the line or cut
// the text are written as escapes.
QString Visible(QString Name)
{
    Name.replace(QChar(0), QLatin1String("\\0"));
    Name.replace(QLatin1Char('\r'), QLatin1String("\\r"));
    Name.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    return Name;
}

} // namespace

// When the table is then missing, say why. A name that exists in the folded
// case runs as before.
QString FoldingHint(const Exception& Failure, const QString& Template, const QString& Table,
                    const TIdentifierRules& Rules)
{
    const auto* Database = dynamic_cast<const EDatabaseError*>(&Failure);
    if (!Database || !UsesPlainPlaceholder(Template))
        return QString();
    const bool ToLower = Rules.Database().Folding() == TFolding::fdLower;
    const bool ToUpper = Rules.Database().Folding() == TFolding::fdUpper;
    // 42P01: PostgreSQL's undefined table; 42S02: ODBC's "table not found".
    if ((!ToLower && !ToUpper) || (Database->SqlState() != QLatin1String("42P01")
                                   && Database->SqlState() != QLatin1String("42S02")))
        return QString();
    QList<TNamePart> Parts;
    if (!ParseTableEntry(Table, Rules, Parts))
        return QString();
    bool OtherCase = false;
    for (const TNamePart& Part : Parts)
        if (!Part.Quoted && Part.Name != (ToLower ? Part.Name.toLower() : Part.Name.toUpper()))
            OtherCase = true;
    if (!OtherCase)
        return QString();
    return QStringLiteral("\n%1 folds unquoted names to %2 case: use %QUOTED_TABLE% for %3")
        .arg(Rules.Database().Name(),
             ToLower ? QStringLiteral("lower") : QStringLiteral("upper"), Table);
}

QStringList TemplateLines(const QString& EditorText)
{
    // "a\n" splits into "a" and an empty line, which is dropped; "a\n\n" keeps one empty line. An
    // empty text gives no lines at all, and so an empty template.
    QStringList Lines = EditorText.split(QLatin1Char('\n'));
    if (!Lines.isEmpty() && Lines.back().isEmpty())
        Lines.removeLast();
    return Lines;
}

QString TemplateText(const QStringList& Lines)
{
    QString Text;
    for (const QString& Line : Lines) {
        Text += Line;
        Text += QLatin1String("\r\n");
    }
    return Text;
}

QString TemplateAsSent(const QString& EditorText)
{
    return TemplateText(TemplateLines(EditorText));
}

void CheckBatchInput(int TableCount, const QString& Template)
{
    if (TableCount == 0)
        throw Exception(QStringLiteral("No tables selected"));
    // Tested before the placeholder, since a blank template would fail that test too and get the
    // less fitting message.
    if (IsBlank(Template))
        throw Exception(QStringLiteral("No command text specified"));
    if (!UsesPlainPlaceholder(Template) && !UsesQuotedPlaceholder(Template))
        throw Exception(QStringLiteral("Table variable \"%TABLE%\" is missing"));
}

bool UsesPlainPlaceholder(const QString& Template)
{
    return IndexOfNoCase(Template, Placeholder) >= 0;
}

bool UsesQuotedPlaceholder(const QString& Template)
{
    return IndexOfNoCase(Template, QuotedPlaceholder) >= 0;
}

QString ExpandStatement(const QString& Template, const QString& Table, const QString& QuotedName)
{
    // Only the letters a to z match without regard to case, as everywhere a
    // placeholder is looked for.
    QString Statement;
    Statement.reserve(Template.size() + std::max(Table.size(), QuotedName.size()));
    qsizetype Start = 0;
    // For "delete from %TABLE%" and orders, At is 12: the 12 characters before it are copied, then
    // the name, and At and Start both move to 19. The search goes on in the template, not in the
    // result.
    for (qsizetype At = Template.indexOf(QLatin1Char('%')); At >= 0; At = Template.indexOf(QLatin1Char('%'), At)) {
        const QString* Found = nullptr;
        if (StartsWithNoCase(Template, At, Placeholder))
            Found = &Placeholder;
        else if (StartsWithNoCase(Template, At, QuotedPlaceholder))
            Found = &QuotedPlaceholder;
        if (!Found) {
            // A percent sign that starts no placeholder stays in the text, since Start is not
            // moved. Going on by one character finds the placeholder in "%%TABLE%".
            ++At;
            continue;
        }
        Statement += QStringView(Template).mid(Start, At - Start);
        Statement += Found == &Placeholder ? Table : QuotedName;
        At += Found->size();
        Start = At;
    }
    Statement += QStringView(Template).mid(Start);
    return Statement;
}

QString SelfCommittingVerb(const QString& Template)
{
    // The first word of each statement, after blanks and comments.
    static const QRegularExpression Statement(
        QStringLiteral("(?:^|;)(?:\\s|/\\*.*?\\*/|--[^\\n]*(?:\\n|$)|#[^\\n]*(?:\\n|$))*([A-Za-z]+)"),
        QRegularExpression::DotMatchesEverythingOption);
    // In small letters, as the captured verb is lowered before the lookup.
    static const QStringList Verbs = {
        QStringLiteral("alter"),    QStringLiteral("analyze"), QStringLiteral("begin"),  QStringLiteral("commit"),
        QStringLiteral("create"),   QStringLiteral("drop"),    QStringLiteral("flush"),  QStringLiteral("grant"),
        QStringLiteral("install"),  QStringLiteral("lock"),    QStringLiteral("optimize"), QStringLiteral("rename"),
        QStringLiteral("repair"),   QStringLiteral("revoke"),  QStringLiteral("start"),  QStringLiteral("truncate"),
        QStringLiteral("uninstall"), QStringLiteral("unlock")};
    // "delete from a; TRUNCATE b" yields delete, which is passed over, then truncate, which is
    // returned. Without the multiline option ^ matches at the start of the text alone, so a new
    // line by itself starts no statement.
    for (auto It = Statement.globalMatch(Template); It.hasNext();) {
        const QString Verb = It.next().captured(1).toLower();
        if (Verbs.contains(Verb))
            return Verb;
    }
    return QString();
}

void CheckTransactionTemplate(const TADOConnection& Connection, const QString& Template, bool UseTransaction)
{
    if (!UseTransaction || !Connection.DdlCommits())
        return;
    const QString Verb = SelfCommittingVerb(Template);
    if (Verb.isEmpty())
        return;
    const QString Database = Connection.DbmsName().isEmpty() ? QStringLiteral("this database") : Connection.DbmsName();
    throw Exception(QStringLiteral("The template's \"%1\" commits at once on %2, so the transaction could not undo "
                                   "it at a failure: switch the transaction off, or use delete instead")
                        .arg(Verb, Database));
}

QString RefusalFor(const QString& Template, const QString& Table, const TIdentifierRules& Rules)
{
    // A template with both placeholders must pass both tests, and the name is judged first. With
    // %QUOTED_TABLE% alone the name need not be plain.
    if (UsesPlainPlaceholder(Template) && !IsPlainEntry(Table, Rules))
        return QStringLiteral("Not run: \"%1\" is not a plain name for %TABLE%; use %QUOTED_TABLE% to have it quoted.")
            .arg(Visible(Table));
    if (UsesQuotedPlaceholder(Template) && Rules.Quote().isEmpty())
        return QStringLiteral("Not run: the database names no identifier quote character for %QUOTED_TABLE%.");
    return QString();
}

QString FirstVerb(const QString& Template)
{
    // \A ties the match to the start, so later statements are not looked at. Where something other
    // than a letter follows the blanks and comments, nothing matches and the capture is empty.
    static const QRegularExpression First(
        QStringLiteral("\\A(?:\\s|/\\*.*?\\*/|--[^\\n]*(?:\\n|$)|#[^\\n]*(?:\\n|$))*([A-Za-z]+)"),
        QRegularExpression::DotMatchesEverythingOption);
    return First.match(Template).captured(1).toLower();
}

QString StatementAsText(const QString& Sent)
{
    if (!Sent.contains(QLatin1Char('\r')) && !Sent.endsWith(QLatin1Char('\n')))
        return Sent;
    QString Text = Sent;
    Text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    while (Text.endsWith(QLatin1Char('\n')) || Text.endsWith(QLatin1Char('\r')))
        Text.chop(1);
    return Text;
}

bool WritingVerb(const QString& Verb)
{
    static const QStringList Writing = {QStringLiteral("delete"), QStringLiteral("truncate"), QStringLiteral("update"),
                                        QStringLiteral("insert"), QStringLiteral("merge")};
    return Writing.contains(Verb);
}
