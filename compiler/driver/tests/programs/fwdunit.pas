unit fwdunit;
interface
procedure P;
implementation
end.
