function say(opts, varargin)
% say  Print when OPTS.verbose is set.
  if opts.verbose
    fprintf(varargin{:});
  end
end
