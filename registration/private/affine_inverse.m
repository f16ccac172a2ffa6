function B = affine_inverse(A)
% affine_inverse  The inverse of a 4 x 4 affine [L t; 0 0 0 1], by
% Gauss-Jordan elimination with partial pivoting on L in scalar steps (the
% same bits everywhere, unlike the LAPACK solve behind inv and \).
  L = A(1:3, 1:3);
  R = eye(3);
  for c = 1:3
    [~, p] = max(abs(L(c:3, c)));
    p = p + c - 1;
    if L(p, c) == 0
      error('registration:singularAffine', 'the affine is singular');
    end
    L([c p], :) = L([p c], :);
    R([c p], :) = R([p c], :);
    pivot = L(c, c);
    L(c, :) = L(c, :) / pivot;
    R(c, :) = R(c, :) / pivot;
    for r = [1:c - 1, c + 1:3]
      f = L(r, c);
      L(r, :) = L(r, :) - f * L(c, :);
      R(r, :) = R(r, :) - f * R(c, :);
    end
  end
  t = A(1:3, 4);
  b = zeros(3, 1);
  for i = 1:3
    b(i) = -((R(i, 1) * t(1) + R(i, 2) * t(2)) + R(i, 3) * t(3));
  end
  B = [R, b; 0 0 0 1];
end
