// Scores detected cells against the ground truth of generated ruled forms.
#ifndef VKIP_TESTS_RULED_FORMS_SCORE_H
#define VKIP_TESTS_RULED_FORMS_SCORE_H

#include <cstdlib>
#include <string>
#include <vector>

#include "pagegen.h"
#include "vkipcore_ruledtables.h"

namespace ruledtest {

struct CellScore {
  int truth = 0, found = 0, extra = 0, nested = 0, nestedRight = 0;
  std::string misses;  // the first missed cells, for the failure message
};

inline bool SameCell(const TableCell& c, const pagegen::RuledCell& t, int tol) {
  return std::abs(c.left - t.left) <= tol && std::abs(c.top - t.top) <= tol && std::abs(c.right - t.right) <= tol &&
         std::abs(c.bottom - t.bottom) <= tol;
}

// Each true cell is matched by a live cell with every edge within tol;
// live cells that match no true cell are extra; a nested true cell is right
// when its match has the match of its parent as parent.
// Header cells (added by the detection's last stage) count only when asked.
inline CellScore ScoreCells(const std::vector<pagegen::RuledCell>& truth, const TableCell* cells, int32_t n,
                            int tol, bool withHeaders = false) {
  CellScore s;
  std::vector<int> match(truth.size(), -1);
  std::vector<bool> used(static_cast<size_t>(n), false);
  for (size_t t = 0; t < truth.size(); ++t) {
    if (truth[t].header && !withHeaders) continue;
    ++s.truth;
    for (int32_t i = 0; i < n; ++i)
      if (!cells[i].removed && SameCell(cells[i], truth[t], tol)) {
        match[t] = i;
        used[static_cast<size_t>(i)] = true;
        break;
      }
    if (match[t] >= 0) {
      ++s.found;
    } else if (s.misses.size() < 400) {
      s.misses += " [" + std::to_string(truth[t].left) + "," + std::to_string(truth[t].top) + "," +
                  std::to_string(truth[t].right) + "," + std::to_string(truth[t].bottom) + "]";
    }
  }
  for (int32_t i = 0; i < n; ++i)
    if (!cells[i].removed && !used[static_cast<size_t>(i)]) ++s.extra;
  for (size_t t = 0; t < truth.size(); ++t) {
    if (truth[t].parent < 0) continue;
    ++s.nested;
    const int m = match[t], p = match[static_cast<size_t>(truth[t].parent)];
    if (m >= 0 && p >= 0 && cells[m].parent == p) ++s.nestedRight;
  }
  return s;
}

}  // namespace ruledtest

#endif
