// Placeholder translation unit for libraries whose sources have not arrived yet.
