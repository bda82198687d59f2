function args = plugin_args(plugin, p, varargin)
% The inputs of PLUGIN ('Ebbrin' or 'Quellin') for problem P, then VARARGIN
% (the ExpansionFlag, if any).
  args = {p.cls, p.unary, p.pairwise, p.labelcost, p.guide};
  if strcmp(plugin, 'Quellin')
    args = [args, p.channels];
  end
  args = [args, varargin];
end
