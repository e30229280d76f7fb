#include "platform/MenuAccessKeys.h"

#include <QAction>
#include <QList>
#include <QMenu>
#include <QMenuBar>
#include <optional>
#include <vector>

namespace tallyspot {
namespace {

bool IsAccessKeyCharacter(QChar c) {
  const char16_t u = c.unicode();
  return u < 0x80 && u != 0 && QByteArrayView(kAccessKeyCharacters).contains(static_cast<char>(u));
}

// The position of the marking "&" in a caption; "&&" escapes a literal "&".
std::optional<qsizetype> MarkPosition(const QString& caption) {
  for (qsizetype i = 0; i + 1 < caption.size(); ++i) {
    if (caption[i] != u'&') continue;
    if (caption[i + 1] == u'&') {
      ++i;
      continue;
    }
    return i;
  }
  return std::nullopt;
}

bool Skipped(const QString& caption) {
  return caption.isEmpty() || caption == u"-";
}

class KeyPool {
 public:
  // Takes the key of c when it is one of the access-key characters and still free.
  bool Take(QChar c) {
    const QChar key = c.toUpper();
    if (!IsAccessKeyCharacter(key) || taken_.contains(key)) return false;
    taken_.append(key);
    return true;
  }

 private:
  QList<QChar> taken_;
};

void ApplyToActions(const QList<QAction*>& actions) {
  QStringList captions;
  captions.reserve(actions.size());
  for (const QAction* action : actions) {
    captions.append(action->isSeparator() ? QStringLiteral("-") : action->text());
  }
  const QStringList keyed = AssignAccessKeys(captions);
  for (qsizetype i = 0; i < actions.size(); ++i) {
    if (!actions[i]->isSeparator() && keyed[i] != captions[i]) actions[i]->setText(keyed[i]);
  }
}

}  // namespace

QChar MarkedAccessKey(const QString& caption) {
  const auto mark = MarkPosition(caption);
  return mark ? caption[*mark + 1].toUpper() : QChar();
}

QStringList AssignAccessKeys(const QStringList& captions) {
  QStringList result = captions;
  KeyPool pool;
  std::vector<bool> keyed(result.size(), false);

  for (qsizetype i = 0; i < result.size(); ++i) {
    if (Skipped(result[i])) continue;
    const auto mark = MarkPosition(result[i]);
    if (!mark) continue;
    const QChar marked = result[i][*mark + 1];
    if (pool.Take(marked)) {
      keyed[i] = true;
    } else if (IsAccessKeyCharacter(marked.toUpper())) {
      result[i].remove(*mark, 1);  // a sibling has this key already
    } else {
      keyed[i] = true;  // a key outside the pool cannot clash with an automatic one
    }
  }

  for (qsizetype i = 0; i < result.size(); ++i) {
    if (keyed[i] || Skipped(result[i])) continue;
    QString& caption = result[i];
    for (qsizetype pos = 0; pos < caption.size(); ++pos) {
      if (caption[pos] == u'&') {  // "&&", a literal ampersand: never a key
        ++pos;
        continue;
      }
      if (pool.Take(caption[pos])) {
        caption.insert(pos, u'&');
        break;
      }
    }
  }
  return result;
}

void AssignAccessKeys(QMenuBar* bar) {
  ApplyToActions(bar->actions());
}

void AssignAccessKeys(QMenu* menu) {
  ApplyToActions(menu->actions());
}

}  // namespace tallyspot
