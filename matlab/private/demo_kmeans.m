function centres = demo_kmeans(sample, centres, rounds)
% ROUNDS rounds of Lloyd's k-means of the rows of SAMPLE from the rows of
% CENTRES: each row joins its nearest centre (the first of equals), each
% centre moves to the mean of its rows; a centre without rows stays.
  k = size(centres, 1);
  for round_ = 1:rounds
    d = zeros(size(sample, 1), k);
    for l = 1:k
      d(:, l) = sum(bsxfun(@minus, sample, centres(l, :)) .^ 2, 2);
    end
    [~, member] = min(d, [], 2);
    for l = 1:k
      if any(member == l)
        centres(l, :) = mean(sample(member == l, :), 1);
      end
    end
  end
end
