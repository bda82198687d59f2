function e = label_cost_energy(label_cost, subsets, subset_cost, labels)
% The label-cost part of the energy of LABELS (1-based) as ebq_label reports
% it, each cost in single precision, widened and summed in double:
% LABEL_COST(l) for every label l in use, in label order (a scalar
% LABEL_COST counts for every label; [] for none), then SUBSET_COST(k) for
% every column k of the L x K SUBSETS of which some site uses a label, in
% column order.
  e = 0;
  used = false(1, max([numel(label_cost), rows(subsets), max(labels(:))]));
  used(unique(labels(:))) = true;
  if isscalar(label_cost)
    label_cost = repmat(label_cost, 1, numel(used));
  end
  for l = 1:numel(label_cost)
    if used(l)
      e = e + double(single(label_cost(l)));
    end
  end
  for k = 1:columns(subsets)
    if any(used(find(subsets(:, k))))
      e = e + double(single(subset_cost(k)));
    end
  end
end
