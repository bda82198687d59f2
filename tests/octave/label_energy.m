function [e, pair, data] = label_energy(unary, pairs, table, labels)
% The energy of LABELS (1-based, one per site) as ebq_label reports it.
% UNARY is L x N (single); PAIRS is a K x 3 list [s, t, w] (s > t, 1-based
% sites) in the order the engine visits the pairs; TABLE is the L x L pair
% cost (single), TABLE(label(s), label(t)) for the larger site s. Each term
% is formed in single (cost times single(w)), widened to double and added in
% double: the pair sum, then the data sum site by site, then data + pair.
  pair = 0;
  for k = 1:rows(pairs)
    s = pairs(k, 1);
    t = pairs(k, 2);
    pair = pair + double(table(labels(s), labels(t)) * single(pairs(k, 3)));
  end
  data = 0;
  for s = 1:numel(labels)
    data = data + double(unary(labels(s), s));
  end
  e = data + pair;
end
