/*
 * Appends log lines to a plain text view, trimming one old line per append.
 */
#include "LogView.h"

#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace qz {

void AppendLogLine(QPlainTextEdit& memo, const QString& line)
{
    QTextDocument* doc = memo.document();
    const bool empty = doc->isEmpty();
    // An empty document still counts one block, hence the isEmpty test. With the cap at 1000, the
    // count stays at 1001 blocks after each append.
    if (!empty && doc->blockCount() > LogLineCap) {
        QTextCursor c(doc->firstBlock());
        c.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor);
        c.removeSelectedText();
    }
    memo.appendPlainText(line);
}

} // namespace qz
