function family_sweep(root, names, label, opts)
% family_sweep  Ours on members of the validation family with OPTS: one
% line a member (tab-separated: label, member, mean_mm, p95_mm, folded,
% seconds, measure, iterations per level), for bench/family_table.py.
%
%   family_sweep(ROOT, NAMES, LABEL, OPTS)
%
%   ROOT holds the members (tests/python/family.py ROOT); NAMES a cell of
%   member names, or a file of them (one a line).
  if ischar(names)
    names = strsplit(strtrim(fileread(names)), "\n");
  end
  if nargin < 4
    opts = struct();
  end
  for k = 1:numel(names)
    name = strtrim(names{k});
    if isempty(name)
      continue;
    end
    try
      r = family_register(fullfile(root, name), opts);
      printf('%s\t%s\t%.3f\t%.3f\t%d\t%.2f\t%s\t%s\n', label, name, r.mean_mm, r.p95_mm, r.folded, r.seconds, ...
             r.measure, strjoin(arrayfun(@num2str, r.iterations, 'UniformOutput', false), ','));
    catch err
      printf('%s\t%s\tNaN\tNaN\t-1\tNaN\terror\t%s\n', label, name, strrep(err.message, "\n", ' '));
    end
    fflush(stdout);
  end
end
