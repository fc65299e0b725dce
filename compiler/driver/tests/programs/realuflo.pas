program realuflo;
const Tiny = 1E-400;
begin
end.
