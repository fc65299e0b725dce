program fwdmiss;
procedure Q; forward;
begin
end.
