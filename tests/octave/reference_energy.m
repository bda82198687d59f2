function e = reference_energy(plugin, p, labels)
% The energy of LABELS (0-based, one per site) in single precision, summed as
% the engine sums it on problems whose sites have at most four neighbours:
% the pairs below the diagonal by larger site, then by smaller site, each
% pair cost times single(weight) added to the pair sum; then the data costs
% site by site; then pair sum plus data sum.
  [r, c, w] = find(tril(p.pairwise, -1));
  [~, order] = sortrows([r, c]);
  pair = single(0);
  for k = order'
    pair = pair + pair_cost(plugin, p, r(k), c(k), labels(r(k)), labels(c(k))) * single(w(k));
  end
  data = single(0);
  for s = 1:numel(labels)
    data = data + p.unary(labels(s) + 1, s);
  end
  e = pair + data;
end

function cost = pair_cost(plugin, p, s1, s2, l1, l2)
  cost = single(abs(l1 - l2));
  if strcmp(plugin, 'Quellin')
    for ch = 1:3
      d = p.channels{ch}(s1) - p.channels{ch}(s2);
      if ~(abs(d) < 1)  % also NaN
        return;
      end
    end
  end
  g1 = p.guide(s1);
  g2 = p.guide(s2);
  if (g1 > g2 && l1 < l2) || (g2 > g1 && l2 < l1)
    cost = single(10000);
  end
end
